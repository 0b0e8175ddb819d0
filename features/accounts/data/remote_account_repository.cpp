/*
 * Fetches every account by following the service's cursor pagination. Each page asks for 50 items,
 * parses only the entries that are objects, and passes on the returned next_cursor, until no
 * cursor comes back or the page limit is reached.
 */
#include "features/accounts/data/remote_account_repository.hpp"

#include <QJsonArray>
#include <QSet>

#include "core/accounts/parse_account.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

QCoro::Task<QList<Account>> RemoteAccountRepository::list() {
  QList<Account> accounts;
  QSet<QString> seen;
  std::optional<QString> cursor;
  for (int page = 1; page <= kPageLimit; ++page) {
    ApiQuery query{{QStringLiteral("limit"), QStringLiteral("50")}};
    if (cursor) query.append({QStringLiteral("cursor"), *cursor});
    QString path = QStringLiteral("accounts");
    const QJsonObject response = co_await api_->get(std::move(path), true, std::move(query));
    const QJsonValue items = response.value(u"items");
    if (items.isArray()) {
      for (const QJsonValue& item : items.toArray()) {
        if (item.isObject()) accounts.append(parseAccount(item.toObject()));
      }
    }
    const QJsonValue next = response.value(u"next_cursor");
    // A missing, non-string or empty next_cursor ends the listing, so a one-page reply returns
    // just its own items.
    if (!next.isString() || next.toString().isEmpty()) co_return accounts;
    // A cursor seen before would fetch the same pages again, so it fails at once.
    if (seen.contains(next.toString())) throw FormatError("Pagination loop");
    seen.insert(next.toString());
    cursor = next.toString();
  }
  throw FormatError("Too many account pages");
}

}  // namespace zelmor
