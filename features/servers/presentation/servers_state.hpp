#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "core/accounts/account_list.hpp"
#include "core/accounts/server_list.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/connection/vpn_state.hpp"
#include "core/remote_config/remote_config_holder.hpp"
#include "features/servers/data/probe_controller.hpp"
#include "features/servers/domain/favorites_controller.hpp"
#include "features/servers/domain/server_list_view.hpp"
#include "features/servers/presentation/servers_context.hpp"

namespace zelmor {

// Picking a server: disconnects and waits (a failure stays with the controller, which reports
// it), then, when `stillShown` still holds, makes the server the next connection's. Returns
// whether it chose.
QCoro::Task<bool> disconnectThenChoose(QPointer<ConnectionController> connection,
                                       QPointer<ServerSelectionController> selection,
                                       QString serverId, QPointer<QObject> stillShown);

// The servers screen's state: the category, order and search the user chose, the two running
// flags, and the rows built from the holders. Lives as long as the page.
class ServersState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::SelectedAccount* selectedAccount MEMBER selectedAccount_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ServersProvider* servers MEMBER servers_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectedServer* selectedServer MEMBER selectedServer_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ServerSelectionController* serverSelection MEMBER serverSelection_ NOTIFY
                 inputsChanged)
  Q_PROPERTY(zelmor::ProbeController* probes MEMBER probes_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::FavoritesController* favorites MEMBER favorites_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::VpnStatus* vpnStatus MEMBER vpnStatus_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::RemoteConfigHolder* remoteConfig MEMBER remoteConfig_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ConnectionController* connection MEMBER connection_ NOTIFY inputsChanged)
  // The feature's singleton (`Servers`), for refreshing the account's subscription.
  Q_PROPERTY(zelmor::ServersContext* context MEMBER context_ NOTIFY inputsChanged)

  Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY filterChanged)
  // 0 provider, 1 name, 2 country, 3 latency: the drop-down's order.
  Q_PROPERTY(int sort READ sort WRITE setSort NOTIFY filterChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filterChanged)
  Q_PROPERTY(bool measuring READ measuring NOTIFY busyChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY busyChanged)

  Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY changed)
  Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY changed)
  // Rows: id, name, location, country, latencyText, lit, recommended, favorite, selected,
  // connected.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(int measured READ measured NOTIFY changed)
  Q_PROPERTY(int total READ total NOTIFY changed)
  Q_PROPERTY(bool hideFailed READ hideFailed NOTIFY changed)

 public:
  explicit ServersState(QObject* parent = nullptr);

  const QString& category() const { return filter_.category; }
  void setCategory(const QString& category);
  int sort() const { return static_cast<int>(filter_.sort); }
  void setSort(int sort);
  const QString& query() const { return filter_.query; }
  // Kept in lower case.
  void setQuery(const QString& query);
  bool measuring() const { return measuring_; }
  bool refreshing() const { return refreshing_; }
  bool hasAccount() const { return hasAccount_; }
  const QString& accountTitle() const { return accountTitle_; }
  const QVariantList& rows() const { return rows_; }
  int measured() const { return counts_.measured; }
  int total() const { return counts_.total; }
  bool hideFailed() const { return filter_.hideFailed; }

  // Disconnects, then chooses the server; `picked` tells the page to go home.
  Q_INVOKABLE void pick(const QString& serverId);
  // Measures every server of the account; `measureFailed` on any failure.
  Q_INVOKABLE void measure();
  // Refreshes the account's source and the list; `refreshed` tells how it went.
  Q_INVOKABLE void refresh();

 signals:
  void inputsChanged();
  void filterChanged();
  void busyChanged();
  void changed();
  void picked();
  void measureFailed();
  void refreshed(bool ok);

 private:
  void rewire();
  void recompute();
  QCoro::Task<> runPick(QString serverId);
  QCoro::Task<> runMeasure();
  QCoro::Task<> runRefresh();
  QCoro::Task<std::vector<Server>> currentServers();

  QPointer<SelectedAccount> selectedAccount_;
  QPointer<ServersProvider> servers_;
  QPointer<SelectedServer> selectedServer_;
  QPointer<ServerSelectionController> serverSelection_;
  QPointer<ProbeController> probes_;
  QPointer<FavoritesController> favorites_;
  QPointer<VpnStatus> vpnStatus_;
  QPointer<RemoteConfigHolder> remoteConfig_;
  QPointer<ConnectionController> connection_;
  QPointer<ServersContext> context_;
  QList<QMetaObject::Connection> wires_;

  ServerListFilter filter_;
  bool measuring_ = false;
  bool refreshing_ = false;
  bool hasAccount_ = false;
  QString accountTitle_;
  QVariantList rows_;
  ProbeCounts counts_;
};

}  // namespace zelmor
