/*
 * Maps action type names to the enum and back through one table. It also parses a notification's
 * action JSON into an AppAction, rejecting it at the first failed check, in this order: type,
 * expiry, start, enabled, id, title.
 */
#include "core/actions/app_action.hpp"

#include <array>
#include <utility>

#include "core/api/json_fields.hpp"

namespace zelmor {
namespace {

// Both lookups walk this one table, so an enum value without a row here has an empty name and can
// never be parsed.
constexpr std::array<std::pair<AppActionType, const char*>, 9> kTypeNames{{
    {AppActionType::openAccount, "OPEN_ACCOUNT"},
    {AppActionType::openRenew, "OPEN_RENEW"},
    {AppActionType::openPurchase, "OPEN_PURCHASE"},
    {AppActionType::openServers, "OPEN_SERVERS"},
    {AppActionType::openNotification, "OPEN_NOTIFICATION"},
    {AppActionType::openSupport, "OPEN_SUPPORT"},
    {AppActionType::openTelegram, "OPEN_TELEGRAM"},
    {AppActionType::openInternalRoute, "OPEN_INTERNAL_ROUTE"},
    {AppActionType::openExternalUrl, "OPEN_EXTERNAL_URL"},
}};

constexpr const char* kDefaultPlacement = "HOME_PRIMARY_BANNER";

// Characters as a reader counts them: a letter outside the basic plane is one, not two.
qsizetype characterCount(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one is a single code point, so the pair counts once, and
    // a lone surrogate counts as one. Example: "a" followed by one emoji is three UTF-16 units but
    // two characters.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    }
    ++count;
  }
  return count;
}

}  // namespace

QString appActionTypeName(AppActionType type) {
  for (const auto& [value, name] : kTypeNames) {
    if (value == type) return QString::fromLatin1(name);
  }
  return {};
}

std::optional<AppActionType> appActionTypeFromName(const QString& name) {
  for (const auto& [value, wire] : kTypeNames) {
    if (name == QLatin1String(wire)) return value;
  }
  return std::nullopt;
}

std::optional<AppAction> AppAction::parse(const QJsonValue& json, const QDateTime& now) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject object = json.toObject();

  const QJsonValue typeValue = object.value(u"type");
  if (!typeValue.isString()) return std::nullopt;
  const std::optional<AppActionType> type = appActionTypeFromName(typeValue.toString());
  if (!type) return std::nullopt;

  // "expires_at" stands in only when "ends_at" is not there at all; an "ends_at" that is there
  // but unreadable drops the action rather than falling back to another member.
  const QJsonValue expiry =
      object.contains(u"ends_at") ? object.value(u"ends_at") : object.value(u"expires_at");
  const std::optional<QDateTime> endsAt = optionalDate(expiry);
  // The expiry must be strictly after now, so an action ending exactly at now is dropped.
  if (!endsAt || !(now < *endsAt)) return std::nullopt;

  // A missing or unreadable starts_at puts no limit on when the action begins.
  if (const std::optional<QDateTime> startsAt = optionalDate(object.value(u"starts_at"))) {
    if (*startsAt > now) return std::nullopt;
  }
  // Only a literal JSON false disables the action; a missing value, a null or the string "false"
  // keeps it.
  if (object.value(u"enabled") == QJsonValue(false)) return std::nullopt;

  // The id must be present but is not stored in the action.
  if (!optionalString(object.value(u"id"))) return std::nullopt;
  const std::optional<QString> title = optionalString(object.value(u"title"));
  if (!title || characterCount(*title) > kMaxTitleLength) return std::nullopt;

  AppAction action;
  action.title_ = *title;
  action.subtitle_ = optionalString(object.value(u"subtitle"));
  action.type_ = *type;
  action.payload_ = object.value(u"payload").toObject();
  action.endsAt_ = *endsAt;
  action.placement_ =
      optionalString(object.value(u"placement")).value_or(QString::fromLatin1(kDefaultPlacement));
  // When integerValue gives nothing for priority, the priority is 0.
  action.priority_ = integerValue(object.value(u"priority")).value_or(0);
  return action;
}

}  // namespace zelmor
