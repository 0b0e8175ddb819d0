/*
 * Reads and writes a bot-linked subscription as JSON with "account" and "subscription" members,
 * keeping the account object raw until account() parses it.
 */
#include "core/subscriptions/bot_subscription.hpp"

#include "core/accounts/parse_account.hpp"

namespace zelmor {

Account BotSubscription::account() const {
  return parseAccount(accountObject, true);
}

QString BotSubscription::accountId() const {
  // A missing or non-text id gives an empty string.
  const QJsonValue id = accountObject.value(u"id");
  return id.isString() ? id.toString() : QString();
}

QJsonObject BotSubscription::toJson() const {
  return QJsonObject{{QStringLiteral("account"), accountObject},
                     {QStringLiteral("subscription"), subscription.toJson()}};
}

std::optional<BotSubscription> BotSubscription::fromJson(const QJsonObject& object) {
  const QJsonValue account = object.value(u"account");
  const QJsonValue subscription = object.value(u"subscription");
  // A non-object member is passed on as an empty object, so only LocalSubscription::fromJson
  // decides rejection; a bad account object never rejects the record.
  auto read = LocalSubscription::fromJson(subscription.isObject() ? subscription : QJsonObject{});
  if (!read) return std::nullopt;
  return BotSubscription{account.isObject() ? account.toObject() : QJsonObject{}, std::move(*read)};
}

}  // namespace zelmor
