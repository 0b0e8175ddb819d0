#include "features/servers/presentation/servers_context.hpp"

#include "core/frame/installed_singleton.hpp"

namespace zelmor {

ServersContext* ServersContext::create(QQmlEngine* qml, QJSEngine*) {
  return installedSingleton<ServersContext>(qml);
}

}  // namespace zelmor
