/*
 * Turns the servers feature's inputs into screen rows and runs the user's actions. When
 * inputsChanged fires, rewire reconnects recompute to each input holder's change signal, and
 * filter setters emit filterChanged, which also recomputes. recompute rebuilds rows_ and the
 * counts from scratch each time. pick, measure and refresh start coroutines guarded by QPointer
 * and busy flags, and report back through picked, measureFailed and refreshed.
 */
#include "features/servers/presentation/servers_state.hpp"

#include "core/async/next_emission.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/state_error.hpp"

namespace zelmor {

ServersState::ServersState(QObject* parent) : QObject(parent) {
  connect(this, &ServersState::inputsChanged, this, &ServersState::rewire);
  connect(this, &ServersState::filterChanged, this, &ServersState::recompute);
}

void ServersState::setCategory(const QString& category) {
  if (category == filter_.category) return;
  filter_.category = category;
  emit filterChanged();
}

void ServersState::setSort(int sort) {
  // Ignores values outside the enum's range, 0 to 3, and the current sort.
  if (sort < 0 || sort > static_cast<int>(ServerSort::latency) || sort == this->sort()) return;
  filter_.sort = static_cast<ServerSort>(sort);
  emit filterChanged();
}

void ServersState::setQuery(const QString& query) {
  // Stored in lower case because matchesQuery compares against a lower-cased haystack.
  const QString lower = query.toLower();
  if (lower == filter_.query) return;
  filter_.query = lower;
  emit filterChanged();
}

void ServersState::rewire() {
  // Old connections are dropped first, so a replaced holder no longer triggers recompute and no
  // signal fires it twice.
  for (const auto& wire : wires_) disconnect(wire);
  wires_.clear();
  if (selectedAccount_)
    wires_ << connect(selectedAccount_, &SelectedAccount::changed, this, &ServersState::recompute);
  if (servers_)
    wires_ << connect(servers_, &AsyncStateHolder::stateChanged, this, &ServersState::recompute);
  if (selectedServer_)
    wires_ << connect(selectedServer_, &SelectedServer::changed, this, &ServersState::recompute);
  if (probes_)
    wires_ << connect(probes_, &ProbeController::changed, this, &ServersState::recompute);
  if (favorites_)
    wires_ << connect(favorites_, &FavoritesController::changed, this, &ServersState::recompute);
  if (vpnStatus_)
    wires_ << connect(vpnStatus_, &VpnStatus::changed, this, &ServersState::recompute);
  if (remoteConfig_)
    wires_ << connect(remoteConfig_, &AsyncStateHolder::stateChanged, this,
                      &ServersState::recompute);
  recompute();
}

void ServersState::recompute() {
  const auto now = std::chrono::system_clock::now();
  const RemoteConfig config = remoteConfigOrDefault(remoteConfig_);
  const Measurements measurements = probes_ ? probes_->value() : Measurements();
  const QSet<QString> favorites =
      favorites_ && favorites_->value() ? *favorites_->value() : QSet<QString>();
  const std::optional<Account> account =
      selectedAccount_ ? selectedAccount_->account() : std::nullopt;
  hasAccount_ = account.has_value();
  accountTitle_ = account ? account->title : QString();
  // The remote configuration decides hideFailed on each recompute; it is not a user filter.
  filter_.hideFailed = config.hideFailedServers;

  std::vector<Server> all;
  if (servers_ && servers_->state().value) {
    const auto& items = servers_->state().value->items();
    all.assign(items.begin(), items.end());
  }
  // Counts cover all servers, not just the rows the filters leave.
  counts_ = probeCounts(all, measurements);
  const QString selectedId = selectedServer_ ? selectedServer_->serverIdText() : QString();
  // A server counts as connected only in the connected phase.
  const bool connected = vpnStatus_ && vpnStatus_->phaseText() == QLatin1String("connected");
  const QString connectedId = connected ? vpnStatus_->serverIdText() : QString();

  rows_.clear();
  for (const Server& server : visibleServers(all, filter_, measurements, favorites, now)) {
    const auto it = measurements.constFind(server.id);
    const bool measuredOnce = it != measurements.constEnd();
    // A label from the configuration replaces the city as the location, while the search still
    // uses the city.
    const QString label = config.serverLabels.value(server.profileNodeId);
    rows_.append(QVariantMap{
        {"id", server.id},
        {"name", server.displayName},
        {"location", label.isEmpty() ? server.city.value_or(QString()) : label},
        {"country", server.countryCode.value_or(QString())},
        {"latencyText", latencyText(measurements, server.id)},
        {"lit", measuredOnce && it->success},
        {"recommended", recommendedServer(measuredOnce ? std::optional(*it) : std::nullopt, now,
                                          config.recommendationsEnabled,
                                          static_cast<int>(config.recommendedPingMs))},
        {"favorite", favorites.contains(server.id)},
        {"selected", !selectedId.isEmpty() && selectedId == server.id},
        {"connected", !connectedId.isEmpty() && connectedId == server.id},
    });
  }
  emit changed();
}

void ServersState::pick(const QString& serverId) {
  runPick(serverId);
}

QCoro::Task<bool> disconnectThenChoose(QPointer<ConnectionController> connection,
                                       QPointer<ServerSelectionController> selection,
                                       QString serverId, QPointer<QObject> stillShown) {
  try {
    if (connection) co_await connection->disconnect();
  } catch (...) {
    // The controller keeps its own error; the pick goes on, as with an idle controller.
  }
  // If this object died during the disconnect, nothing is selected and picked is not emitted.
  if (!stillShown) co_return false;
  if (selection) selection->set(serverId);
  co_return true;
}

QCoro::Task<> ServersState::runPick(QString serverId) {
  QPointer<QObject> shown(this);
  const bool chose = co_await disconnectThenChoose(connection_, serverSelection_, serverId, shown);
  if (chose && shown) emit picked();
}

void ServersState::measure() {
  // Ignored while this object or the controller is already measuring.
  if (measuring_ || (probes_ && probes_->probing())) return;
  runMeasure();
}

QCoro::Task<std::vector<Server>> ServersState::currentServers() {
  QPointer<ServersState> self(this);
  // Waits for each state change until loading ends, so callers get the loaded list rather than a
  // stale or empty one.
  while (self && servers_ && servers_->loading()) {
    NextEmission<AsyncStateHolder> changed(servers_.data(), &AsyncStateHolder::stateChanged);
    co_await changed.wait();
  }
  // A missing value after loading, as after a failed load, throws SERVERS_UNAVAILABLE.
  if (!self || !servers_ || !servers_->state().value) throw StateError("SERVERS_UNAVAILABLE");
  const auto& items = servers_->state().value->items();
  co_return std::vector<Server>(items.begin(), items.end());
}

QCoro::Task<> ServersState::runMeasure() {
  QPointer<ServersState> self(this);
  measuring_ = true;
  emit busyChanged();
  bool failed = false;
  try {
    std::vector<Server> servers = co_await currentServers();
    // No target is passed, so this waits for the whole refresh, confirmation pass included.
    if (self && probes_) co_await probes_->refresh(std::move(servers));
  } catch (...) {
    qCWarning(logServers).noquote()
        << "measuring failed:" << failureForLog(std::current_exception());
    failed = true;
  }
  // A destroyed object is left untouched; otherwise the failure is reported before the busy flag
  // clears.
  if (!self) co_return;
  if (failed) emit measureFailed();
  measuring_ = false;
  emit busyChanged();
}

void ServersState::refresh() {
  if (refreshing_) return;
  runRefresh();
}

QCoro::Task<> ServersState::runRefresh() {
  QPointer<ServersState> self(this);
  refreshing_ = true;
  emit busyChanged();
  bool ok = true;
  try {
    const std::optional<Account> account =
        selectedAccount_ ? selectedAccount_->account() : std::nullopt;
    if (!account) throw StateError("ACCOUNT_REQUIRED");
    // Local subscriptions that cannot refresh are rejected; other accounts are refreshed through
    // the context.
    if (account->isLocalSubscription && !account->canRefresh) throw StateError("NOT_REFRESHABLE");
    if (context_) co_await context_->refreshAccount(*account);
    if (!self || !servers_) co_return;
    // Reloads the list after the account refresh and waits for it, so ok reflects the fresh load.
    servers_->reload();
    co_await currentServers();
    ok = self && servers_ && !servers_->failed();
  } catch (...) {
    qCWarning(logServers).noquote()
        << "refreshing the servers failed:" << failureForLog(std::current_exception());
    ok = false;
  }
  if (!self) co_return;
  refreshing_ = false;
  emit busyChanged();
  emit refreshed(ok);
}

}  // namespace zelmor
