/*
 * Hands QML the singleton installed on its engine, and forwards account refreshes to an optional
 * getter.
 */
#include "features/servers/presentation/servers_context.hpp"

#include "core/frame/installed_singleton.hpp"

namespace zelmor {

ServersContext* ServersContext::create(QQmlEngine* qml, QJSEngine*) {
  return installedSingleton<ServersContext>(qml);
}

QCoro::Task<> ServersContext::refreshAccount(Account account) const {
  // Finishes at once when no refresher is set.
  if (getters_.refreshAccount) co_await getters_.refreshAccount(std::move(account));
}

}  // namespace zelmor
