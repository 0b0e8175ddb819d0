/*
 * Keeps the home page's maps of the selected account, the selected server and up to two
 * recommended servers, plus two feature flags, in step with the holders that QML sets. Setting any
 * holder emits inputsChanged, which reconnects to the new holders' change signals and recomputes.
 * Every recompute rebuilds all the maps and emits changed once. pick and press pass the user's
 * actions on to the connection and selection controllers.
 */
#include "desktop/desktop_home/home_state.hpp"

#include <QDateTime>

#include <algorithm>

#include "desktop/desktop_home/account_view.hpp"
#include "features/servers/domain/server_list_view.hpp"
#include "features/servers/domain/server_ordering.hpp"
#include "features/servers/presentation/servers_state.hpp"

namespace zelmor {

HomeState::HomeState(QObject* parent) : QObject(parent) {
  connect(this, &HomeState::inputsChanged, this, &HomeState::rewire);
}

void HomeState::rewire() {
  // Old connections go first, so a replaced holder no longer triggers a recompute and no holder is
  // connected twice.
  for (const auto& wire : wires_) disconnect(wire);
  wires_.clear();
  if (selectedAccount_)
    wires_ << connect(selectedAccount_, &SelectedAccount::changed, this, &HomeState::recompute);
  if (servers_)
    wires_ << connect(servers_, &AsyncStateHolder::stateChanged, this, &HomeState::recompute);
  if (selectedServer_)
    wires_ << connect(selectedServer_, &SelectedServer::changed, this, &HomeState::recompute);
  if (probes_) wires_ << connect(probes_, &ProbeController::changed, this, &HomeState::recompute);
  if (remoteConfig_)
    wires_ << connect(remoteConfig_, &AsyncStateHolder::stateChanged, this, &HomeState::recompute);
  recompute();
}

void HomeState::recompute() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const auto clock = std::chrono::system_clock::now();
  const Measurements measurements = probes_ ? probes_->value() : Measurements();
  const RemoteConfig config = remoteConfigOrDefault(remoteConfig_);

  account_.clear();
  if (selectedAccount_) {
    if (const std::optional<Account> account = selectedAccount_->account())
      account_ = accountView(*account, now);
  }

  server_.clear();
  if (selectedServer_) {
    if (const std::optional<Server> server = selectedServer_->server()) {
      server_ = {{"id", server->id},
                 {"name", server->displayName},
                 {"city", server->city.value_or(QString())},
                 {"country", server->countryCode.value_or(QString())},
                 {"latencyText", latencyText(measurements, server->id)}};
    }
  }

  // Holds the enabled servers that recommendedServer accepts, given their measurement, the clock,
  // and the remote config's switch and ping limit, each paired with its latency in ms.
  std::vector<std::pair<qint64, Server>> candidates;
  if (servers_ && servers_->state().value) {
    for (const Server& server : servers_->state().value->items()) {
      if (!server.enabled) continue;
      const auto it = measurements.constFind(server.id);
      const std::optional<MeasuredLatency> measurement =
          it == measurements.constEnd() ? std::nullopt : std::optional(*it);
      if (!recommendedServer(measurement, clock, config.recommendationsEnabled,
                             static_cast<int>(config.recommendedPingMs)))
        continue;
      candidates.emplace_back(measurement->latency->count(), server);
    }
  }
  // stable_sort keeps the list's order among equal latencies: latencies of 80, 40a and 40b ms give
  // 40a, then 40b.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  recommended_.clear();
  for (std::size_t i = 0; i < candidates.size() && i < 2; ++i) {
    const auto& [ms, server] = candidates[i];
    recommended_.append(QVariantMap{{"id", server.id},
                                    {"name", server.displayName},
                                    {"country", server.countryCode.value_or(QString())},
                                    {"latencyMs", ms}});
  }

  gaming_ = config.enabled(Feature::gaming);
  streaming_ = config.enabled(Feature::streaming);
  emit changed();
}

void HomeState::pick(const QString& serverId) {
  // Not awaited: the pick runs on its own, and pick returns at once.
  runPick(serverId);
}

// serverId is taken by value so the coroutine keeps its own copy after pick returns; shown is a
// guarded pointer to this object, handed to disconnectThenChoose.
QCoro::Task<> HomeState::runPick(QString serverId) {
  QPointer<QObject> shown(this);
  co_await disconnectThenChoose(connection_, serverSelection_, serverId, shown);
}

bool HomeState::press() {
  // Without a status object, the phase counts as disconnected.
  const QString phase = vpnStatus_ ? vpnStatus_->phaseText() : QStringLiteral("disconnected");
  const bool running =
      phase == QLatin1String("connected") || phase == QLatin1String("connecting") ||
      phase == QLatin1String("preparing") || phase == QLatin1String("reconnecting");
  // A connect that is still loading counts as running, so a press during it disconnects.
  if ((connection_ && connection_->loading()) || running) {
    if (connection_) connection_->disconnectVpn();
    return true;
  }
  // Returning false tells the page to send the user to the accounts.
  if (!selectedAccount_ || !selectedAccount_->account()) return false;
  // The choice is smart when there is no selection controller or no chosen server.
  const bool smart = !serverSelection_ || !serverSelection_->chosenId().has_value();
  if (connection_) connection_->connectVpn(smart);
  return true;
}

}  // namespace zelmor
