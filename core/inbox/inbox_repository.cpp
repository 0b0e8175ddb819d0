/*
 * Turns inbox calls into authenticated service requests. list asks for one page of kPageSize
 * notifications, optionally from a cursor, and parses it with the action reader and the current
 * UTC time. read posts an empty body to the item's read path.
 */
#include "core/inbox/inbox_repository.hpp"

#include "core/api/json_fields.hpp"

namespace zelmor {

InboxRepository::InboxRepository(std::shared_ptr<NativeApi> api, InboxActionReader actions,
                                 std::function<QDateTime()> utcNow)
    : api_(std::move(api)), actions_(std::move(actions)), utcNow_(std::move(utcNow)) {}

QCoro::Task<InboxPage> InboxRepository::list(std::optional<QString> cursor) {
  ApiQuery query{{QStringLiteral("limit"), QString::number(kPageSize)}};
  if (cursor) query.append({QStringLiteral("cursor"), *cursor});
  // Named arguments: GCC 12 destroys temporaries inside a co_await expression twice.
  QString path = QStringLiteral("notifications");
  const QJsonObject response = co_await api_->get(std::move(path), true, std::move(query));
  // The clock is read only after the response arrives, so each action is judged at the moment of
  // parsing.
  co_return parseInboxPage(response, actions_, utcNow_());
}

QCoro::Task<> InboxRepository::read(QString id) {
  QString path = QStringLiteral("notifications/") + pathId(id) + QStringLiteral("/read");
  QJsonObject body;
  co_await api_->post(std::move(path), std::move(body), true);
}

}  // namespace zelmor
