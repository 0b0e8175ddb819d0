#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "core/storage/keyring_probe.hpp"

namespace zelmor {

bool systemKeyringAvailable() {
  // Asked once, when the secret store is first built; the session bus answers locally.
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  const auto reply =
      bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
  return reply.isValid() && reply.value();
}

}  // namespace zelmor
