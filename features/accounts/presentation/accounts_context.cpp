/*
 * Hands QML the AccountsContext that was installed on the requesting engine.
 */
#include "features/accounts/presentation/accounts_context.hpp"

#include "core/frame/installed_singleton.hpp"

namespace zelmor {

AccountsContext* AccountsContext::create(QQmlEngine* qml, QJSEngine*) {
  return installedSingleton<AccountsContext>(qml);
}

}  // namespace zelmor
