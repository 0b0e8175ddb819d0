#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zelmor {

// An in-app action offered with a notification: its button label and the parsed action, which
// the screen hands back unchanged to the app's action dispatcher (App.actions.run) when the
// button is pressed.
struct InboxAction {
  QString label;
  QVariant action;
  friend bool operator==(const InboxAction&, const InboxAction&) = default;
};

// Decides whether an action object is acceptable at `now` and gives its button; none leaves the
// action out. The app graph supplies the in-app actions' own parser.
using InboxActionReader =
    std::function<std::optional<InboxAction>(const QJsonObject& json, const QDateTime& now)>;

// One notification of the signed-in user.
struct InboxItem {
  QString id;
  QString title;
  QString body;
  bool read = false;
  std::optional<QDateTime> createdAt;  // UTC
  QList<InboxAction> actions;

  // FormatError "Invalid response" without an id; the title "Zelmor" when it has none.
  static InboxItem fromJson(const QJsonObject& json, const InboxActionReader& actions,
                            const QDateTime& now);

  // What the inbox screen reads: id, title, body, read, time ("yyyy-MM-dd HH:mm" in local
  // time, empty without a creation time) and actions (each {label, action}).
  QVariantMap toVariant() const;

  friend bool operator==(const InboxItem&, const InboxItem&) = default;
};

// One page of the inbox, in the service's order, and the cursor of the next one.
struct InboxPage {
  QList<InboxItem> items;
  std::optional<QString> nextCursor;
  friend bool operator==(const InboxPage&, const InboxPage&) = default;
};

// The page the service answered: "items" (its objects; anything else yields none) and
// "next_cursor" (a non-empty text, else none). An item without an id fails the whole page.
InboxPage parseInboxPage(const QJsonObject& response, const InboxActionReader& actions,
                         const QDateTime& now);

// `loaded` followed by `next`: an id seen again keeps its first place and takes the later
// content. The next cursor is `next`'s, except that one equal to `usedCursor` (the service
// repeating itself) ends paging.
InboxPage mergeInboxPages(const InboxPage& loaded, const InboxPage& next,
                          const QString& usedCursor);

}  // namespace zelmor
