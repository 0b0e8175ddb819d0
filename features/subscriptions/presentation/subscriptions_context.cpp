/*
 * Returns to QML the SubscriptionsContext that the app installed on that engine, instead of
 * building one.
 */
#include "features/subscriptions/presentation/subscriptions_context.hpp"

#include "core/frame/installed_singleton.hpp"

namespace zelmor {

SubscriptionsContext* SubscriptionsContext::create(QQmlEngine* qml, QJSEngine*) {
  return installedSingleton<SubscriptionsContext>(qml);
}

}  // namespace zelmor
