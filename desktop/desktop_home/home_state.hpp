#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include "core/accounts/account_list.hpp"
#include "core/accounts/server_list.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/connection/vpn_state.hpp"
#include "core/remote_config/remote_config_holder.hpp"
#include "features/servers/data/probe_controller.hpp"

namespace zelmor {

// What the home shows of the selected account, the selected server and the measurements. The
// page sets the holders (the app's, or a test's); every change of one of them recomputes.
class HomeState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::SelectedAccount* selectedAccount MEMBER selectedAccount_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ServersProvider* servers MEMBER servers_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectedServer* selectedServer MEMBER selectedServer_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ProbeController* probes MEMBER probes_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::RemoteConfigHolder* remoteConfig MEMBER remoteConfig_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ConnectionController* connection MEMBER connection_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::VpnStatus* vpnStatus MEMBER vpnStatus_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ServerSelectionController* serverSelection MEMBER serverSelection_ NOTIFY
                 inputsChanged)
  // The selected account (see accountView), empty without one.
  Q_PROPERTY(QVariantMap account READ account NOTIFY changed)
  // The selected server: id, name, city, country, latencyText; empty without one.
  Q_PROPERTY(QVariantMap server READ server NOTIFY changed)
  // Up to two recommended servers, lowest latency first: id, name, country, latencyMs.
  Q_PROPERTY(QVariantList recommended READ recommended NOTIFY changed)
  Q_PROPERTY(bool gamingEnabled READ gamingEnabled NOTIFY changed)
  Q_PROPERTY(bool streamingEnabled READ streamingEnabled NOTIFY changed)

 public:
  explicit HomeState(QObject* parent = nullptr);

  const QVariantMap& account() const { return account_; }
  const QVariantMap& server() const { return server_; }
  const QVariantList& recommended() const { return recommended_; }
  bool gamingEnabled() const { return gaming_; }
  bool streamingEnabled() const { return streaming_; }

  // Measurements age: the page calls this on a timer so that stale recommendations go.
  Q_INVOKABLE void recompute();
  // Disconnects and waits, then chooses the server for the next connection (no connect).
  Q_INVOKABLE void pick(const QString& serverId);
  // The connect control's press: disconnects while a connection runs or is being made, sends
  // the user to the accounts without an account, else connects (smart without a chosen server).
  // Returns false when the user must pick an account first.
  Q_INVOKABLE bool press();

 signals:
  void inputsChanged();
  void changed();

 private:
  void rewire();
  QCoro::Task<> runPick(QString serverId);

  QPointer<SelectedAccount> selectedAccount_;
  QPointer<ServersProvider> servers_;
  QPointer<SelectedServer> selectedServer_;
  QPointer<ProbeController> probes_;
  QPointer<RemoteConfigHolder> remoteConfig_;
  QPointer<ConnectionController> connection_;
  QPointer<ServerSelectionController> serverSelection_;
  QPointer<VpnStatus> vpnStatus_;
  QList<QMetaObject::Connection> wires_;

  QVariantMap account_;
  QVariantMap server_;
  QVariantList recommended_;
  bool gaming_ = false;
  bool streaming_ = false;
};

}  // namespace zelmor
