#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>
#include <array>
#include <optional>

namespace zelmor {

// Service-wide switches; the JSON names are in featureJsonName.
enum class Feature { smartConnect, gaming, streaming, botCheckout, promo, support, push };

inline constexpr std::array<Feature, 7> kAllFeatures = {
    Feature::smartConnect, Feature::gaming,  Feature::streaming, Feature::botCheckout,
    Feature::promo,        Feature::support, Feature::push};

QString featureJsonName(Feature feature);

// The service's public configuration document, checked member by member. A value type: every
// change of configuration is a new RemoteConfig.
struct RemoteConfig {
  QString revision = QStringLiteral("local");
  std::optional<QDateTime> expiresAt;  // UTC; none only for the built-in default
  qint64 minAppVersionCode = 0;
  qint64 recommendedAppVersionCode = 0;
  bool maintenance = false;
  std::optional<QString> maintenanceMessage;
  std::optional<QUrl> supportUrl;
  std::optional<QString> supportTitle;
  std::optional<QString> supportBody;
  std::optional<QString> supportButton;
  std::optional<QString> promoTitle;
  std::optional<QString> promoBody;
  std::optional<QUrl> promoUrl;
  bool recommendationsEnabled = true;
  bool hideFailedServers = false;
  qint64 recommendedPingMs = 160;
  QMap<QString, QString> serverLabels;
  std::array<bool, kAllFeatures.size()> featureFlags{};

  // The checked document, or none when it is refused as a whole.
  static std::optional<RemoteConfig> parse(const QJsonValue& json, const QDateTime& now);
  // Used when neither the service nor the cache gives an acceptable copy; never valid.
  static RemoteConfig builtInDefault() { return RemoteConfig{}; }

  // The cache form: every member, absent values as null, all seven feature names.
  QJsonObject toJson() const;
  bool enabled(Feature feature) const { return featureFlags[static_cast<std::size_t>(feature)]; }
  bool validAt(const QDateTime& time) const { return expiresAt && time < *expiresAt; }

  friend bool operator==(const RemoteConfig&, const RemoteConfig&) = default;
};

}  // namespace zelmor
