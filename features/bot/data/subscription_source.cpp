/*
 * Validates the service's subscription-source answer for one account before anything is
 * downloaded: the response must be schema 1, for the asked account, in subscription_url mode with
 * local_subscription scope; its allowed_origin must match the URL, and the account must be
 * connectable at now.
 */
#include "features/bot/data/subscription_source.hpp"

#include "core/accounts/parse_account.hpp"
#include "core/api/api_failure.hpp"
#include "core/api/json_fields.hpp"
#include "core/subscriptions/subscription_parser.hpp"

namespace zelmor {
namespace {

[[noreturn]] void invalid() {
  throw ApiFailure(ApiFailureKind::invalidResponse);
}

[[noreturn]] void notConnectable() {
  throw ApiFailure(ApiFailureKind::conflict, QStringLiteral("ACCOUNT_NOT_CONNECTABLE"));
}

QJsonObject objectOrEmpty(const QJsonValue& value) {
  return value.isObject() ? value.toObject() : QJsonObject{};
}

}  // namespace

SubscriptionSource SubscriptionSource::parse(const QJsonObject& response, const QString& accountId,
                                             const QDateTime& now) {
  SubscriptionSource source;
  // The URL and account are read before any check, so failures inside subscriptionUrl or
  // parseAccount reach the caller as they are.
  source.url = subscriptionUrl(stringField(response, u"subscription_url"));
  source.accountObject = objectOrEmpty(response.value(u"account"));
  const Account account = parseAccount(source.accountObject, true);
  if (response.value(u"schema_version") != QJsonValue(1) ||
      response.value(u"account_id") != QJsonValue(accountId) ||
      response.value(u"mode") != QJsonValue(QStringLiteral("subscription_url")) ||
      response.value(u"identity_scope") != QJsonValue(QStringLiteral("local_subscription")) ||
      account.id != accountId) {
    invalid();
  }
  const QJsonObject origin = objectOrEmpty(response.value(u"allowed_origin"));
  // Scheme is compared to the literal "https", and port against url.port(443), so a URL without an
  // explicit port counts as 443 and matches an origin port of 443.
  if (origin.value(u"scheme") != QJsonValue(QStringLiteral("https")) ||
      origin.value(u"host") != QJsonValue(source.url.host()) ||
      origin.value(u"port") != QJsonValue(source.url.port(443))) {
    invalid();
  }
  if (!account.isActiveAt(now) || !account.canConnect) notConnectable();
  const QJsonValue expires = response.value(u"provider_expires_at");
  // A missing or null provider_expires_at means no provider expiry; a present but unparsable one
  // is invalid, and one at or before now makes the account not connectable.
  if (!expires.isUndefined() && !expires.isNull()) {
    const auto time = optionalDate(expires);
    if (!time) invalid();
    if (!(*time > now)) notConnectable();
    source.expiresAt = time;
  }
  return source;
}

}  // namespace zelmor
