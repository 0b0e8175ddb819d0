/*
 * Turns the service's configuration JSON into a RemoteConfig and back again. parse refuses the
 * whole document when a required member (schema version, revision, expiry, version codes,
 * maintenance flag) is missing or out of range. Each optional member is dropped or defaulted on
 * its own when it is malformed. toJson writes every member back, with absent values as null;
 * ConfigRepository caches that form and parses it again later. Text lengths are counted in code
 * points, not UTF-16 units.
 */
#include "core/remote_config/remote_config.hpp"

#include <QJsonValue>

#include "core/api/json_fields.hpp"

namespace zelmor {

namespace {

// One week: a document whose expiry lies further ahead than this is refused.
constexpr qint64 kMaxLifetimeSeconds = 7 * 24 * 3600;
constexpr qint64 kDefaultPingMs = 160;
constexpr int kMaxServerLabels = 1000;

// A surrogate pair counts as one character, so an emoji counts 1 where QString::size() gives 2; a
// lone surrogate still counts 1.
qsizetype codePoints(const QString& text) {
  qsizetype count = 0;
  for (auto it = text.cbegin(); it != text.cend(); ++it) {
    if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) ++it;
    ++count;
  }
  return count;
}

// A text member that is kept only when it is not blank and within `limit` characters.
std::optional<QString> limitedText(const QJsonValue& value, qsizetype limit) {
  if (!value.isString()) return std::nullopt;
  const QString text = value.toString();
  // Blank means empty after trimming whitespace, so "   " is refused just like "".
  if (text.trimmed().isEmpty() || codePoints(text) > limit) return std::nullopt;
  return text;
}

bool isSecureWebAddress(const QUrl& url) {
  return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() &&
         url.userInfo().isEmpty() && url.port(443) == 443;
}

std::optional<QUrl> secureUrl(const QString& text) {
  // StrictMode makes text with invalid characters or escapes an invalid URL, which
  // isSecureWebAddress then refuses.
  const QUrl url(text, QUrl::StrictMode);
  if (!isSecureWebAddress(url)) return std::nullopt;
  return url;
}

QJsonValue orNull(const std::optional<QUrl>& url) {
  return url ? QJsonValue(url->toString(QUrl::FullyEncoded)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// The JSON member names of the feature flags, used both to read feature_flags and to write them
// back; the final return is reached only for a value outside the enum.
QString featureJsonName(Feature feature) {
  switch (feature) {
    case Feature::smartConnect:
      return QStringLiteral("smart_connect");
    case Feature::gaming:
      return QStringLiteral("gaming");
    case Feature::streaming:
      return QStringLiteral("streaming");
    case Feature::botCheckout:
      return QStringLiteral("bot_checkout");
    case Feature::promo:
      return QStringLiteral("promo");
    case Feature::support:
      return QStringLiteral("support");
    case Feature::push:
      return QStringLiteral("push");
  }
  return {};
}

std::optional<RemoteConfig> RemoteConfig::parse(const QJsonValue& json, const QDateTime& now) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject object = json.toObject();

  // The required members come first: any one missing or out of range refuses the whole document.
  if (integerValue(object.value(u"schema_version")) != 1) return std::nullopt;
  const QJsonValue revision = object.value(u"revision");
  if (!revision.isString()) return std::nullopt;
  const qsizetype revisionLength = codePoints(revision.toString());
  if (revisionLength < 1 || revisionLength > 128) return std::nullopt;
  const QJsonValue expiresText = object.value(u"expires_at");
  // The expiry text must end in "Z", so it is given in UTC before optionalDate parses it.
  if (!expiresText.isString() || !expiresText.toString().endsWith(u'Z')) return std::nullopt;
  const auto minCode = integerValue(object.value(u"min_app_version_code"));
  if (!minCode || *minCode < 0) return std::nullopt;
  const auto recommendedCode = integerValue(object.value(u"recommended_app_version_code"));
  // The recommended code may equal the minimum but not fall below it: minimum 40 with recommended
  // 39 is refused.
  if (!recommendedCode || *recommendedCode < *minCode) return std::nullopt;
  const QJsonValue maintenance = object.value(u"maintenance");
  if (!maintenance.isBool()) return std::nullopt;
  const auto expiresAt = optionalDate(expiresText);
  // The expiry must lie after now and at most one week ahead: now plus 7 days passes, and now plus
  // 7 days and 1 ms fails.
  if (!expiresAt || *expiresAt <= now || now.msecsTo(*expiresAt) > kMaxLifetimeSeconds * 1000) {
    return std::nullopt;
  }

  RemoteConfig config;
  config.revision = revision.toString();
  config.expiresAt = *expiresAt;
  config.minAppVersionCode = *minCode;
  config.recommendedAppVersionCode = *recommendedCode;
  config.maintenance = maintenance.toBool();

  const QJsonValue message = object.value(u"maintenance_message");
  // Unlike the support and promo texts, the maintenance message is kept even when blank, up to
  // 1000 code points.
  if (message.isString() && codePoints(message.toString()) <= 1000) {
    config.maintenanceMessage = message.toString();
  }
  // A support_url that is not a secure web address only leaves supportUrl empty; the document is
  // still accepted.
  if (const QJsonValue support = object.value(u"support_url"); support.isString()) {
    config.supportUrl = secureUrl(support.toString());
  }
  config.supportTitle = limitedText(object.value(u"support_title"), 80);
  config.supportBody = limitedText(object.value(u"support_body"), 1000);
  config.supportButton = limitedText(object.value(u"support_button"), 50);
  config.promoTitle = limitedText(object.value(u"promo_title"), 80);
  config.promoBody = limitedText(object.value(u"promo_body"), 180);
  // The promo URL is capped at 2048 code points before it is checked as a URL; support_url has no
  // such cap.
  if (const auto promo = limitedText(object.value(u"promo_url"), 2048)) {
    config.promoUrl = secureUrl(*promo);
  }

  const QJsonValue recommendations = object.value(u"recommendations_enabled");
  // Recommendations stay on unless the member is literally false, while hiding failed servers
  // needs a literal true; any other type gives the default.
  config.recommendationsEnabled = !(recommendations.isBool() && !recommendations.toBool());
  const QJsonValue hideFailed = object.value(u"hide_failed_servers");
  config.hideFailedServers = hideFailed.isBool() && hideFailed.toBool();
  const auto ping = integerValue(object.value(u"recommended_ping_ms"));
  // For example, 0, 2001 or a missing member give 160, while 2000 is kept.
  config.recommendedPingMs = (ping && *ping >= 1 && *ping <= 2000) ? *ping : kDefaultPingMs;

  // A parsed JSON object keeps its members ordered by key, so "the first 1,000" are the first
  // 1,000 in that order.
  if (const QJsonValue labels = object.value(u"server_labels"); labels.isObject()) {
    const QJsonObject labelObject = labels.toObject();
    // looked counts every member examined, skipped ones included, so at most 1000 are examined
    // even when most are refused.
    int looked = 0;
    for (auto it = labelObject.begin(); it != labelObject.end() && looked < kMaxServerLabels;
         ++it, ++looked) {
      // A key over 128 code points, or a value that is not text, skips only that label.
      if (codePoints(it.key()) > 128 || !it.value().isString()) continue;
      const QString label = it.value().toString();
      if (codePoints(label) <= 120) config.serverLabels.insert(it.key(), label);
    }
  }

  if (const QJsonValue flags = object.value(u"feature_flags"); flags.isObject()) {
    const QJsonObject flagObject = flags.toObject();
    // Only the names in kAllFeatures are read; a missing or non-boolean member leaves that flag
    // off, and without a feature_flags object every flag stays off.
    for (Feature feature : kAllFeatures) {
      const QJsonValue flag = flagObject.value(featureJsonName(feature));
      config.featureFlags[static_cast<std::size_t>(feature)] = flag.isBool() && flag.toBool();
    }
  }
  return config;
}

// The expiry is written in UTC with milliseconds, and every optional member is written as null
// when absent.
QJsonObject RemoteConfig::toJson() const {
  QJsonObject labels;
  for (auto it = serverLabels.cbegin(); it != serverLabels.cend(); ++it) {
    labels.insert(it.key(), it.value());
  }
  QJsonObject flags;
  for (Feature feature : kAllFeatures) flags.insert(featureJsonName(feature), enabled(feature));
  return QJsonObject{
      {"schema_version", 1},
      {"revision", revision},
      {"expires_at", expiresAt ? QJsonValue(expiresAt->toUTC().toString(Qt::ISODateWithMs))
                               : QJsonValue(QJsonValue::Null)},
      {"min_app_version_code", minAppVersionCode},
      {"recommended_app_version_code", recommendedAppVersionCode},
      {"maintenance", maintenance},
      {"maintenance_message", orNull(maintenanceMessage)},
      {"support_url", orNull(supportUrl)},
      {"support_title", orNull(supportTitle)},
      {"support_body", orNull(supportBody)},
      {"support_button", orNull(supportButton)},
      {"promo_title", orNull(promoTitle)},
      {"promo_body", orNull(promoBody)},
      {"promo_url", orNull(promoUrl)},
      {"recommendations_enabled", recommendationsEnabled},
      {"hide_failed_servers", hideFailedServers},
      {"recommended_ping_ms", recommendedPingMs},
      {"server_labels", labels},
      {"feature_flags", flags},
  };
}

}  // namespace zelmor
