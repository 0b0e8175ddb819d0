/*
 * Converts a stored subscription to and from its JSON form and derives from it the account the
 * interface shows. account() combines expired() and quotaUsedUp() with the nodes' disabled reasons
 * to pick a status and decide whether a connection is possible, and turns the byte counts into GiB
 * usage. toJson() writes every field. fromJson() checks each field's type, rejects the whole value
 * on any mismatch, and rebuilds the nodes from their stored links through parseNode.
 */
#include "core/subscriptions/local_subscription.hpp"

#include <QJsonArray>

#include <algorithm>

#include "core/api/json_fields.hpp"
#include "core/subscriptions/subscription_parser.hpp"

namespace zelmor {
namespace {

// Bytes per GiB (2^30): upload, download and total are divided by it to fill the account's GiB
// usage.
constexpr double kGibibyte = 1'073'741'824.0;

QJsonValue orNull(const std::optional<qint64>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QString isoUtc(const QDateTime& time) {
  return time.toUTC().toString(Qt::ISODateWithMs);
}

// A whole number or null; anything else is not the stored shape.
bool readWhole(const QJsonValue& value, std::optional<qint64>& out) {
  // Null leaves `out` untouched, so a stored null keeps the field empty rather than failing.
  if (value.isNull()) return true;
  const auto number = integerValue(value);
  if (!number) return false;
  out = number;
  return true;
}

bool readText(const QJsonValue& value, std::optional<QString>& out) {
  if (value.isNull()) return true;
  if (!value.isString()) return false;
  out = value.toString();
  return true;
}

}  // namespace

bool LocalSubscription::expired(const QDateTime& now) const {
  // The comparison is strict, so a subscription expiring exactly at `now` still counts as live.
  // One with no expiry date never expires.
  return expiresAt && *expiresAt < now;
}

bool LocalSubscription::quotaUsedUp() const {
  // A total below 1, or a missing upload or download figure, counts as having no quota to use up.
  if (!total || *total < 1 || !upload || !download) return false;
  // Stored figures are whole numbers of any size; a sum past the integer range is past any total.
  qint64 used = 0;
  // Example: upload = INT64_MAX and download = 1 overflow, and upload is positive, so the true sum
  // lies beyond any total. An overflow with a negative upload means the sum fell below the range,
  // so the quota is not used up.
  if (__builtin_add_overflow(*upload, *download, &used)) return *upload > 0;
  return used >= *total;
}

Account LocalSubscription::account(const QDateTime& now) const {
  Account account;
  account.id = id;
  account.title = name;
  account.username = username;
  account.billingMode = BillingMode::unknown;
  const bool isExpired = expired(now);
  const bool usedUp = quotaUsedUp();
  // Expiry takes precedence, so a subscription that is both expired and out of quota reads
  // "expired", not "disabled".
  account.status = isExpired ? QStringLiteral("expired")
                   : usedUp  ? QStringLiteral("disabled")
                             : QStringLiteral("active");
  // At least one node must have no disabled reason, so an empty node list never connects.
  account.canConnect = !isExpired && !usedUp &&
                       std::any_of(nodes.begin(), nodes.end(),
                                   [](const SubscriptionNode& n) { return !n.disabledReason; });
  account.canRenew = false;
  account.hasReservation = false;
  account.canRefresh = url.has_value();
  account.termExpiresAt = expiresAt;
  account.isLocalSubscription = true;
  account.isBotSubscription = false;
  account.usage.unit = UsageUnit::gib;
  // The sum is taken in doubles, so large counts cannot overflow. Example: 1 GiB up plus 0.5 GiB
  // down gives 1.5.
  if (upload && download) account.usage.used = (double(*upload) + double(*download)) / kGibibyte;
  // A total below 1 is left unset, matching how quotaUsedUp treats such totals.
  if (total && *total >= 1) account.usage.total = double(*total) / kGibibyte;
  account.usage.asOf = updatedAt;
  // Usage is stale once the last update is more than an hour old. An update time after `now` gives
  // a negative span and is never stale.
  account.usage.stale = updatedAt.secsTo(now) > 3600;
  return account;
}

QJsonObject LocalSubscription::toJson() const {
  QJsonArray nodeArray;
  for (const auto& node : nodes) nodeArray.append(node.toJson());
  return QJsonObject{
      {QStringLiteral("id"), id},
      {QStringLiteral("name"), name},
      {QStringLiteral("url"), orNull(url)},
      {QStringLiteral("updated_at"), isoUtc(updatedAt)},
      {QStringLiteral("expires_at"),
       expiresAt ? QJsonValue(isoUtc(*expiresAt)) : QJsonValue(QJsonValue::Null)},
      {QStringLiteral("upload"), orNull(upload)},
      {QStringLiteral("download"), orNull(download)},
      {QStringLiteral("total"), orNull(total)},
      {QStringLiteral("unsupported_count"), unsupportedCount},
      {QStringLiteral("username"), orNull(username)},
      {QStringLiteral("nodes"), nodeArray},
  };
}

std::optional<LocalSubscription> LocalSubscription::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  LocalSubscription s;
  // Nodes are read first. A non-object element or a non-string uri rejects the whole value, while
  // a uri that parseNode no longer accepts is only dropped. Only uri is read, so every other node
  // field is recomputed from the link.
  const QJsonValue nodes = object.value(u"nodes");
  if (!nodes.isArray()) return std::nullopt;
  for (const QJsonValue& element : nodes.toArray()) {
    if (!element.isObject()) return std::nullopt;
    const QJsonValue uri = element.toObject().value(u"uri");
    if (!uri.isString()) return std::nullopt;
    if (auto node = parseNode(uri.toString())) s.nodes.append(std::move(*node));
  }
  const QJsonValue id = object.value(u"id");
  const QJsonValue name = object.value(u"name");
  if (!id.isString() || !name.isString()) return std::nullopt;
  s.id = id.toString();
  s.name = name.toString();
  const QJsonValue updated = object.value(u"updated_at");
  if (!updated.isString()) return std::nullopt;
  const auto updatedAt = optionalDate(updated);
  if (!updatedAt) return std::nullopt;
  s.updatedAt = *updatedAt;
  // username and url must be present as a string or null. A missing key reads as undefined, which
  // readText refuses.
  if (!readText(object.value(u"username"), s.username)) return std::nullopt;
  if (!readText(object.value(u"url"), s.url)) return std::nullopt;
  const QJsonValue expires = object.value(u"expires_at");
  // expires_at must be null or a string before optionalDate reads it.
  if (!expires.isNull() && !expires.isString()) return std::nullopt;
  s.expiresAt = optionalDate(expires);
  if (!readWhole(object.value(u"upload"), s.upload) ||
      !readWhole(object.value(u"download"), s.download) ||
      !readWhole(object.value(u"total"), s.total)) {
    return std::nullopt;
  }
  std::optional<qint64> unsupported;
  const QJsonValue unsupportedValue = object.value(u"unsupported_count");
  // unsupported_count is the only key allowed to be absent; absent and null both give 0.
  if (!unsupportedValue.isUndefined() && !readWhole(unsupportedValue, unsupported)) {
    return std::nullopt;
  }
  s.unsupportedCount = unsupported.value_or(0);
  return s;
}

}  // namespace zelmor
