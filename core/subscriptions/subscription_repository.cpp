/*
 * Loads and saves the local subscription list as one compact JSON array under a single key of the
 * secret store. It also builds a subscription from pasted profiles or a downloaded address. An
 * address goes through subscriptionUrl and downloadSubscription, then the body goes through
 * parseSubscription and the headers through parseUsageHeader. The rest is filled from those
 * headers, the caller's name and any previous copy. Import stores nothing, so the caller must pass
 * the result to save.
 */
#include "core/subscriptions/subscription_repository.hpp"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/diagnostics/log.hpp"
#include "core/subscriptions/subscription_download.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"

namespace zelmor {
namespace {

// Expiry values in seconds outside 1 to this bound are ignored, which leaves expiresAt unset.
constexpr qint64 kLatestExpiry = 8'639'999'999'999;

// None when the header is absent; present bytes are read as UTF-8.
std::optional<QString> headerText(const HttpHeaders& headers, const QByteArray& name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return QString::fromUtf8(*it);
}

}  // namespace

// The prefix is seven characters, so for "base64:" plus a payload only the payload is decoded; a
// failed decode gives none, and the import moves on to the next name source.
std::optional<QString> announcedTitle(const std::optional<QByteArray>& header) {
  if (!header) return std::nullopt;
  if (!header->startsWith("base64:")) return QString::fromUtf8(*header);
  const auto bytes = decodeBase64Lenient(QByteArrayView(*header).sliced(7));
  if (!bytes) return std::nullopt;
  return decodeUtf8Strict(*bytes);
}

SubscriptionRepository::SubscriptionRepository(std::shared_ptr<SecretStore> store,
                                               std::shared_ptr<SubscriptionHttp> http,
                                               std::function<QDateTime()> utcNow)
    : store_(std::move(store)), http_(std::move(http)), utcNow_(std::move(utcNow)) {}

QCoro::Task<QList<LocalSubscription>> SubscriptionRepository::load() {
  std::optional<QString> stored;
  // Any failure of the store, whatever its type, is logged and replaced by storage_invalid, so
  // callers handle a single code.
  try {
    QString key = QString::fromLatin1(kStorageKey);
    stored = co_await store_->read(std::move(key));
  } catch (...) {
    qCWarning(logStorage).noquote()
        << "reading the stored subscriptions failed:" << failureForLog(std::current_exception());
    throw SubscriptionFailure(QStringLiteral("storage_invalid"));
  }
  if (!stored) co_return QList<LocalSubscription>{};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    throw SubscriptionFailure(QStringLiteral("storage_invalid"));
  }
  QList<LocalSubscription> list;
  // One unreadable entry fails the whole load rather than being dropped.
  for (const QJsonValue& value : document.array()) {
    auto subscription = LocalSubscription::fromJson(value);
    if (!subscription) throw SubscriptionFailure(QStringLiteral("storage_invalid"));
    list.append(std::move(*subscription));
  }
  co_return list;
}

QCoro::Task<> SubscriptionRepository::save(QList<LocalSubscription> list) {
  QJsonArray array;
  for (const auto& subscription : list) array.append(subscription.toJson());
  QString key = QString::fromLatin1(kStorageKey);
  QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
  co_await store_->write(std::move(key), std::move(text));
}

QCoro::Task<LocalSubscription> SubscriptionRepository::importSubscription(
    QString input, std::optional<QString> name, std::optional<LocalSubscription> previous) {
  const QString trimmed = input.trimmed();
  QString body;
  HttpHeaders headers;
  std::optional<QString> url;
  // Pasted profiles come with no headers, so usage, title and username come only from the caller
  // or the previous copy. Any other input is checked untrimmed, so the 8,192-character limit
  // counts surrounding spaces.
  if (trimmed.startsWith(u"vless://")) {
    body = trimmed;
  } else {
    const QUrl address = subscriptionUrl(input);
    url = address.toString(QUrl::FullyEncoded);
    DownloadedSubscription downloaded = co_await downloadSubscription(*http_, address);
    body = std::move(downloaded.body);
    headers = std::move(downloaded.headers);
  }

  const ParsedSubscription parsed = parseSubscription(body);
  const UsageHeader usage = parseUsageHeader(headerText(headers, "subscription-userinfo"));

  LocalSubscription subscription;
  subscription.nodes = parsed.nodes;
  subscription.unsupportedCount = parsed.unsupportedCount;
  if (usage.expire && *usage.expire >= 1 && *usage.expire <= kLatestExpiry) {
    subscription.expiresAt = QDateTime::fromSecsSinceEpoch(*usage.expire, Qt::UTC);
  }
  const auto title = announcedTitle(headers.contains("profile-title")
                                        ? std::optional(headers.value("profile-title"))
                                        : std::nullopt);
  // The caller's name wins, then the previous copy's, then the announced title, then the default;
  // a choice that cleans to nothing also ends at the default.
  QString chosen = name       ? *name
                   : previous ? previous->name
                   : title    ? *title
                              : QString::fromUtf8(kDefaultName);
  subscription.name = cleanLabel(chosen, 100);
  if (subscription.name.isEmpty()) subscription.name = QString::fromUtf8(kDefaultName);
  // A refresh keeps the previous id. A new one hashes the fully encoded address or the trimmed
  // pasted text, so importing the same input twice gives the same id.
  subscription.id =
      previous ? previous->id : QStringLiteral("local_") + stableId(url ? *url : trimmed);
  subscription.url = url;
  // The header's username is capped at 80 code points; without the header, a previous username
  // survives the refresh.
  if (const auto username = headerText(headers, "profile-username")) {
    subscription.username = cleanLabel(*username, 80);
  } else if (previous) {
    subscription.username = previous->username;
  }
  subscription.updatedAt = utcNow_();
  subscription.upload = usage.upload;
  subscription.download = usage.download;
  subscription.total = usage.total;
  co_return subscription;
}

}  // namespace zelmor
