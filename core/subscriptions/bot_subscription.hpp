#pragma once

#include <QJsonObject>

#include <optional>

#include "core/accounts/account.hpp"
#include "core/subscriptions/local_subscription.hpp"

namespace zelmor {

// A service account linked to this device: the service's account object as received with its
// subscription source, and the subscription downloaded from there (its id is the account's id).
struct BotSubscription {
  QJsonObject accountObject;
  LocalSubscription subscription;

  // The account object read with parseAccount as a bot-linked account; FormatError when the
  // service's object does not read.
  Account account() const;
  QString accountId() const;

  QJsonObject toJson() const;
  // None when "subscription" does not read.
  static std::optional<BotSubscription> fromJson(const QJsonObject& object);

  QString toString() const { return QStringLiteral("BotSubscription([redacted])"); }
  friend bool operator==(const BotSubscription&, const BotSubscription&) = default;
};

}  // namespace zelmor
