#pragma once

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/accounts/account.hpp"
#include "core/subscriptions/subscription_node.hpp"

namespace zelmor {

// One imported subscription: an address (or pasted profiles) and its nodes, with what the
// subscription server announced about usage and expiry. A bot-linked copy uses the service
// account's id and carries no usage figures.
struct LocalSubscription {
  QString id;  // "local_" + stableId of the address or pasted text, or the service account's id
  QString name;
  std::optional<QString> url;
  std::optional<QString> username;
  QList<SubscriptionNode> nodes;
  QDateTime updatedAt;
  std::optional<QDateTime> expiresAt;
  std::optional<qint64> upload;
  std::optional<qint64> download;
  std::optional<qint64> total;
  qint64 unsupportedCount = 0;

  bool expired(const QDateTime& now) const;
  bool quotaUsedUp() const;
  // The subscription as an account, as seen at `now`.
  Account account(const QDateTime& now) const;

  QJsonObject toJson() const;
  // None when the value does not have the stored shape. Nodes are read again from their links;
  // links that no longer parse are dropped.
  static std::optional<LocalSubscription> fromJson(const QJsonValue& value);

  QString toString() const { return QStringLiteral("LocalSubscription([redacted])"); }
  friend bool operator==(const LocalSubscription&, const LocalSubscription&) = default;
};

inline QDebug operator<<(QDebug debug, const LocalSubscription& subscription) {
  return debug << subscription.toString();
}

}  // namespace zelmor
