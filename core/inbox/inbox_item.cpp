/*
 * Parses the service's notification JSON into items and pages, turns items into the maps the inbox
 * screen reads, and merges a following page into the loaded ones by id. Actions go through the
 * supplied reader, which may drop any of them. The merge keeps the first position of each id and
 * takes its latest content.
 */
#include "core/inbox/inbox_item.hpp"

#include <QHash>

#include "core/api/json_fields.hpp"

namespace zelmor {

InboxItem InboxItem::fromJson(const QJsonObject& json, const InboxActionReader& actions,
                              const QDateTime& now) {
  InboxItem item;
  item.id = stringField(json, u"id");
  item.title = stringField(json, u"title", QStringLiteral("Zelmor"));
  item.body = optionalString(json.value(u"body")).value_or(QString());
  // Only a JSON true counts as read; a missing field, false or the string "true" leaves the item
  // unread.
  item.read = json.value(u"read") == QJsonValue(true);
  item.createdAt = optionalDate(json.value(u"created_at"));
  // Without a reader, the item carries no actions at all.
  if (actions) {
    for (const QJsonObject& action : objectList(json.value(u"actions"))) {
      if (std::optional<InboxAction> accepted = actions(action, now)) {
        item.actions.append(std::move(*accepted));
      }
    }
  }
  return item;
}

QVariantMap InboxItem::toVariant() const {
  QVariantList buttons;
  for (const InboxAction& action : actions) {
    buttons.append(QVariantMap{{QStringLiteral("label"), action.label},
                               {QStringLiteral("action"), action.action}});
  }
  return QVariantMap{{QStringLiteral("id"), id},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("body"), body},
                     {QStringLiteral("read"), read},
                     {QStringLiteral("time"), createdAt ? createdAt->toLocalTime().toString(
                                                              QStringLiteral("yyyy-MM-dd HH:mm"))
                                                        : QString()},
                     {QStringLiteral("actions"), buttons}};
}

InboxPage parseInboxPage(const QJsonObject& response, const InboxActionReader& actions,
                         const QDateTime& now) {
  InboxPage page;
  for (const QJsonObject& item : objectList(response.value(u"items"))) {
    page.items.append(InboxItem::fromJson(item, actions, now));
  }
  page.nextCursor = optionalString(response.value(u"next_cursor"));
  return page;
}

InboxPage mergeInboxPages(const InboxPage& loaded, const InboxPage& next,
                          const QString& usedCursor) {
  InboxPage merged;
  // Maps each id to its index in merged.items, so a repeated id overwrites its earlier entry in
  // place.
  QHash<QString, qsizetype> position;
  const auto add = [&](const InboxItem& item) {
    const auto found = position.constFind(item.id);
    if (found != position.cend()) {
      merged.items[*found] = item;
      return;
    }
    position.insert(item.id, merged.items.size());
    merged.items.append(item);
  };
  merged.items.reserve(loaded.items.size() + next.items.size());
  for (const InboxItem& item : loaded.items) add(item);
  for (const InboxItem& item : next.items) add(item);
  // Example: the loaded items are A and B, and "c2" was the cursor used. The next page brings B'
  // and C with cursor "c2" again, so the merged items are A, B' and C, with no cursor, and paging
  // stops.
  if (next.nextCursor != usedCursor) merged.nextCursor = next.nextCursor;
  return merged;
}

}  // namespace zelmor
