/*
 * Maps one account object from the service's JSON onto an Account, with lenient defaults for most
 * fields and one hard failure. The usage unit is required: an absent or unrecognised unit throws
 * FormatError before any other field is read, so no partial account is returned. Missing nested
 * objects act as empty ones, capability and reservation flags are true only for a JSON true, and a
 * parsed record is never marked a local subscription.
 */
#include "core/accounts/parse_account.hpp"

#include "core/api/json_fields.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {
namespace {

QJsonObject objectOrEmpty(const QJsonValue& value) {
  return value.isObject() ? value.toObject() : QJsonObject{};
}

UsageUnit usageUnit(const QJsonValue& value) {
  // Compares whole JSON values, so only the exact strings "GB" and "GiB" match; a missing usage
  // object gives an undefined value and throws.
  if (value == QJsonValue(QStringLiteral("GB"))) return UsageUnit::gb;
  if (value == QJsonValue(QStringLiteral("GiB"))) return UsageUnit::gib;
  throw FormatError("Unknown usage unit");
}

BillingMode billingMode(const QJsonValue& value) {
  // A non-string or unlisted mode becomes unknown rather than failing the parse.
  if (!value.isString()) return BillingMode::unknown;
  const QString name = value.toString();
  if (name == u"quota") return BillingMode::quota;
  if (name == u"live") return BillingMode::live;
  if (name == u"unlimited") return BillingMode::unlimited;
  if (name == u"trial") return BillingMode::trial;
  return BillingMode::unknown;
}

bool isTrue(const QJsonValue& value) {
  return value.isBool() && value.toBool();
}

}  // namespace

Account parseAccount(const QJsonObject& object, bool isBotSubscription) {
  const QJsonObject usage = objectOrEmpty(object.value(u"usage"));
  Account account;
  account.usage.unit = usageUnit(usage.value(u"unit"));
  account.billingMode = billingMode(object.value(u"billing_mode"));
  const QJsonObject capabilities = objectOrEmpty(object.value(u"capabilities"));
  const QJsonObject reservation = objectOrEmpty(object.value(u"reservation"));
  account.id = stringField(object, u"id");
  account.title = stringField(object, u"title", QStringLiteral("Zelmor"));
  account.username = optionalString(object.value(u"username"));
  account.monthlyFairUsage = optionalNumber(object.value(u"monthly_fair_usage"));
  account.termFairUsage = optionalNumber(object.value(u"term_fair_usage"));
  account.status = stringField(object, u"status", QStringLiteral("unknown"));
  const QJsonValue stale = usage.value(u"stale");
  // Staleness defaults to true: only an explicit JSON false marks the figures as fresh.
  account.usage.stale = !(stale.isBool() && !stale.toBool());
  account.usage.asOf = optionalDate(usage.value(u"as_of"));
  account.usage.used = optionalNumber(usage.value(u"used"));
  account.usage.total = optionalNumber(usage.value(u"total"));
  account.usage.remaining = optionalNumber(usage.value(u"remaining"));
  account.cycleExpiresAt = optionalDate(object.value(u"cycle_expires_at"));
  account.termExpiresAt = optionalDate(object.value(u"term_expires_at"));
  account.canConnect = isTrue(capabilities.value(u"connect"));
  account.canRenew = isTrue(capabilities.value(u"renew"));
  account.canRefresh = isTrue(capabilities.value(u"refresh"));
  account.hasReservation = isTrue(reservation.value(u"present"));
  account.reservationStatus = optionalString(reservation.value(u"status"));
  account.isLocalSubscription = false;
  account.isBotSubscription = isBotSubscription;
  return account;
}

}  // namespace zelmor
