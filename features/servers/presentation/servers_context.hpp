#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"

#include "features/servers/data/probe_controller.hpp"
#include "features/servers/domain/favorites_controller.hpp"

class QQmlEngine;
class QJSEngine;

namespace zelmor {

// What the servers screens read besides the app context: this feature's own holders, reached in QML
// as the singleton `Servers` of this module. The app builds the holders and installs this object
// (installSingleton) before any QML loads; each getter builds its holder on first use.
class ServersContext : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Servers)
  QML_SINGLETON
  Q_PROPERTY(zelmor::ProbeController* probes READ probes CONSTANT)
  Q_PROPERTY(zelmor::FavoritesController* favorites READ favorites CONSTANT)

 public:
  struct Getters {
    std::function<ProbeController*()> probes;
    std::function<FavoritesController*()> favorites;
    // Fetches the account's subscription again from where it came from (a local subscription's
    // link, the bot); the owners of those lists live outside this feature.
    std::function<QCoro::Task<>(Account)> refreshAccount;
  };

  explicit ServersContext(Getters getters, QObject* parent = nullptr)
      : QObject(parent), getters_(std::move(getters)) {}

  // The QML singleton factory: hands out the object installed on that engine.
  static ServersContext* create(QQmlEngine* qml, QJSEngine* js);

  // Latencies of the selected account's servers.
  ProbeController* probes() const { return getters_.probes(); }
  // The signed-in user's favourite servers.
  FavoritesController* favorites() const { return getters_.favorites(); }
  // Refreshes the account's subscription; nothing without a refresher.
  QCoro::Task<> refreshAccount(Account account) const;

 private:
  Getters getters_;
};

}  // namespace zelmor
