#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>

#include <optional>

namespace zelmor {

// The service's checked answer to "where does this account's subscription live".
struct SubscriptionSource {
  QUrl url;
  std::optional<QDateTime> expiresAt;
  QJsonObject accountObject;

  // Checks `response` for `accountId` at `now`. Shape and identity mismatches are
  // ApiFailure(invalidResponse); an account that cannot connect (not active, no connect
  // capability, provider expiry passed) is ApiFailure(conflict, "ACCOUNT_NOT_CONNECTABLE").
  static SubscriptionSource parse(const QJsonObject& response, const QString& accountId,
                                  const QDateTime& now);

  QString toString() const { return QStringLiteral("SubscriptionSource([redacted])"); }
};

}  // namespace zelmor
