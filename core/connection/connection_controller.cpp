/*
 * Runs VPN connects and disconnects and publishes a busy/error state for screens. connect raises
 * attemptSerial_ and runs connectBody. connectBody resolves the account, the remote config and the
 * subscription, then builds the candidates: the selected server, or in smart mode the
 * latency-ranked servers interleaved by transport. It hands each candidate to attempt until one
 * starts, becomes ready and passes the verifier. After every await, a check tests that the serial,
 * the selected account and the sign-in still match; on a mismatch it throws Ending, which unwinds
 * without touching the state. failureCounts_ grows for each failed server and persists across
 * connects, so later rankings push that server down.
 */
#include "core/connection/connection_controller.hpp"

#include <QUrlQuery>

#include <QCoro/QCoroTimer>

#include <algorithm>

#include "core/api/engine_error.hpp"
#include "core/connection/smart_connect.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/state_error.hpp"
#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {

namespace {

// Keeps millisecond precision; anything finer is dropped.
QDateTime utcDateTime(std::chrono::system_clock::time_point at) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(),
      Qt::UTC);
}

std::chrono::system_clock::time_point timePoint(const QDateTime& at) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

// Linear search by id. The pointer aims into subscription->nodes and is valid only while that
// optional lives unchanged.
const SubscriptionNode* nodeFor(const std::optional<LocalSubscription>& subscription,
                                const QString& serverId) {
  if (!subscription) return nullptr;
  for (const SubscriptionNode& node : subscription->nodes) {
    if (node.id == serverId) return &node;
  }
  return nullptr;
}

// "security:type" of a node's link; "null" for a missing security, "tcp" for a missing type.
QString transportKey(const SubscriptionNode* node) {
  // For a link with "?type=ws&security=tls" the key is "tls:ws"; a server without a node gets
  // "null:tcp".
  QString security = QStringLiteral("null");
  QString type = QStringLiteral("tcp");
  if (node) {
    const QUrlQuery query(QUrl(node->connectionUri()).query());
    if (query.hasQueryItem(QStringLiteral("security"))) {
      security = query.queryItemValue(QStringLiteral("security"));
    }
    if (query.hasQueryItem(QStringLiteral("type")))
      type = query.queryItemValue(QStringLiteral("type"));
  }
  return security + u':' + type;
}

}  // namespace

void ConnectionAttempt::set(int position, int count) {
  // Emits even when the text is unchanged.
  value_ = QString::number(position) + QStringLiteral(" / ") + QString::number(count);
  emit changed();
}

void ConnectionAttempt::clear() {
  // Emits only when something was shown.
  if (!value_) return;
  value_.reset();
  emit changed();
}

ConnectionController::ConnectionController(Dependencies dependencies, ConnectionAttempt* attempt,
                                           QObject* parent)
    : AsyncStateHolder(parent), deps_(std::move(dependencies)), attempt_(attempt) {}

// Every call emits stateChanged; an error is logged before it is stored.
void ConnectionController::setState(bool busy, std::exception_ptr error) {
  if (error) qCWarning(logConnection).noquote() << "connection failed:" << failureForLog(error);
  busy_ = busy;
  error_ = std::move(error);
  emit stateChanged();
}

// True only while the serial is still the latest and the selected account has the same id.
// Non-local accounts also need a signed-in user; local ones survive a sign-out.
bool ConnectionController::current(std::uint64_t serial, const QString& accountId,
                                   bool local) const {
  if (attemptSerial_ != serial) return false;
  const auto selected = deps_.selectedAccount();
  if (!selected || selected->id != accountId) return false;
  return local || deps_.signedIn();
}

void ConnectionController::requireCurrent(std::uint64_t serial, const QString& accountId,
                                          bool local) const {
  if (!current(serial, accountId, local)) throw Ending{};
}

QCoro::Task<> ConnectionController::connect(bool smart) {
  // A connect while busy is ignored, and this includes a running disconnect, because disconnect
  // also sets busy.
  if (busy_) co_return;
  // Raising the serial makes every earlier operation fail its next check.
  const std::uint64_t serial = ++attemptSerial_;
  setState(true, nullptr);
  // The QPointer becomes null if the controller is deleted while the coroutine is suspended.
  QPointer<ConnectionController> alive(this);
  std::function<void()> release;
  std::exception_ptr outcome;
  try {
    co_await connectBody(smart, serial, release);
  } catch (const Ending&) {
    // A newer operation or another account took over; nothing of this one is shown.
  } catch (...) {
    outcome = std::current_exception();
  }
  // Runs on success, failure and Ending alike, so a hold taken in connectBody never outlives the
  // operation.
  if (release) release();
  // A newer operation or a destroyed controller owns the state now, so this one leaves it alone.
  if (!alive || attemptSerial_ != serial) co_return;
  if (attempt_) attempt_->clear();
  // A null outcome means success, so hasValue becomes true.
  setState(false, outcome);
}

QCoro::Task<> ConnectionController::connectBody(bool smart, std::uint64_t serial,
                                                std::function<void()>& release) {
  QPointer<ConnectionController> alive(this);
  const auto check = [&](const QString& accountId, bool local) {
    if (!alive) throw Ending{};
    requireCurrent(serial, accountId, local);
  };

  std::optional<Account> account = deps_.selectedAccount();
  if (account && account->isBotSubscription) {
    const QString id = account->id;
    account = co_await deps_.refreshBotAccount(*account);
    // Checked against the old id, because the refreshed account may be absent; an absent account
    // then fails below.
    check(id, false);
  }
  const auto now = deps_.utcNow();
  // The account must exist, be active now and allow connecting.
  if (!account || !account->isActiveAt(utcDateTime(now)) || !account->canConnect) {
    throw StateError("ACCOUNT_REQUIRED");
  }
  const bool local = account->isLocalSubscription;
  std::optional<RemoteConfig> config;
  // Local subscriptions skip the remote config, so config stays empty and is only dereferenced
  // when !local.
  if (!local) {
    config = co_await deps_.remoteConfig(smart);
    if (!alive) throw Ending{};
    // With kAppVersionCode 20, a config asking for minAppVersionCode 21 reports MAINTENANCE, as
    // does an expired config or a maintenance flag.
    if (!config || !config->validAt(utcDateTime(deps_.utcNow())) || config->maintenance ||
        config->minAppVersionCode > kAppVersionCode) {
      throw StateError("MAINTENANCE");
    }
  }
  check(account->id, local);
  const QList<LocalSubscription> subscriptions = co_await deps_.subscriptions(local);
  check(account->id, local);
  std::optional<LocalSubscription> subscription;
  // If ids repeat, the last match wins.
  for (const auto& candidate : subscriptions) {
    if (candidate.id == account->id) subscription = candidate;
  }

  std::vector<Server> candidates;
  if (smart) {
    // The !local test comes first, so config is never dereferenced for a local account.
    if (!local && !config->enabled(Feature::smartConnect)) throw StateError("FEATURE_UNAVAILABLE");
    const std::vector<Server> servers = co_await deps_.accountServers();
    check(account->id, local);
    // Latencies are refreshed, with a reachable target of 3, when a refresh is already running or
    // no server has a fresh successful measurement yet.
    if (deps_.latencyRefreshRunning() ||
        !SmartConnect::choose(servers, deps_.measurements(), failureCounts_, deps_.utcNow())) {
      co_await deps_.refreshLatencies(servers, 3);
      check(account->id, local);
    }
    // Candidates are capped at kMaxCandidates, which is 10.
    candidates = interleaveByTransport(rank(servers), subscription);
  } else {
    // Awaited only so the servers are loaded; the selected server is read afterwards.
    co_await deps_.accountServers();
    check(account->id, local);
    if (auto chosen = deps_.selectedServer()) candidates.push_back(*chosen);
  }
  if (candidates.empty()) throw StateError("SERVER_REQUIRED");

  // No latency probe runs a bridge beside the connection being set up.
  release = deps_.probeGate->hold();
  // The hold is taken only after candidates exist, so earlier errors never close the gate.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    check(account->id, local);
    const Server server = candidates[i];
    if (attempt_) attempt_->set(static_cast<int>(i + 1), static_cast<int>(candidates.size()));
    // Each candidate becomes the selected server before it is tried, so a failed connect leaves
    // the last tried server selected.
    deps_.selectServer(server.id);
    std::exception_ptr failure;
    try {
      co_await attempt(server, *account, subscription, serial, local);
      co_return;
    } catch (const Ending&) {
      // Ending passes straight through: no failure count, no engine stop.
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    qCWarning(logConnection).noquote() << "connect attempt" << i + 1 << "of" << candidates.size()
                                       << "failed:" << failureForLog(failure);
    check(account->id, local);
    // Counted by server id; the count raises the server's smart-connect score, and therefore
    // lowers its rank, in every later connect.
    failureCounts_[server.id] += 1;
    // Every failed attempt stops the engine before the next, so a failed connect leaves
    // nothing running.
    try {
      co_await deps_.engine->stop();
    } catch (...) {
      qCWarning(logConnection).noquote() << "stopping the engine after a failed attempt failed:"
                                         << failureForLog(std::current_exception());
    }
    check(account->id, local);
    // A plain connect has a single candidate, so its error is reported once the engine has
    // stopped.
    if (!smart) std::rethrow_exception(failure);

    // When the last candidate fails in smart mode, the list is extended with enabled servers not
    // tried yet.
    if (i + 1 == candidates.size()) {
      const std::vector<Server> servers = co_await deps_.accountServers();
      check(account->id, local);
      std::vector<Server> rest;
      for (const Server& s : servers) {
        const bool tried = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const Server& c) { return c.id == s.id; });
        if (s.enabled && !tried) rest.push_back(s);
      }
      // With nothing left, or 10 candidates already tried, the last failure is reported.
      if (rest.empty() || candidates.size() >= kMaxCandidates) std::rethrow_exception(failure);
      // The controller measures these itself, so the gate opens for exactly that.
      release();
      // Cleared so that connect's final release check skips it if the refresh throws.
      release = nullptr;
      co_await deps_.refreshLatencies(rest, 3);
      if (!alive) throw Ending{};
      // Held again before attempts resume; a new first hold ends any probe still running.
      release = deps_.probeGate->hold();
      check(account->id, local);
      // Only servers with a fresh successful measurement are ranked. For example, 4 tried and 7
      // ranked adds just 6, reaching 10.
      for (const Server& s : rank(rest)) {
        if (candidates.size() >= kMaxCandidates) break;
        candidates.push_back(s);
      }
      // If ranking added nothing, the loop would end here, so the last failure is reported
      // instead.
      if (i + 1 == candidates.size()) std::rethrow_exception(failure);
    }
    // A short pause between candidates, 350 ms by default.
    co_await QCoro::sleepFor(deps_.timing.nextCandidateDelay);
  }
}

QCoro::Task<> ConnectionController::attempt(const Server& server, const Account& account,
                                            const std::optional<LocalSubscription>& subscription,
                                            std::uint64_t serial, bool local) {
  QPointer<ConnectionController> alive(this);
  const auto check = [&] {
    if (!alive) throw Ending{};
    requireCurrent(serial, account.id, local);
  };
  const auto now = deps_.utcNow();
  const QDateTime nowUtc = utcDateTime(now);
  const SubscriptionNode* node = nodeFor(subscription, server.id);
  // Fails when the subscription is missing, expired or out of quota, or when this server has no
  // node or a disabled one.
  if (!subscription || subscription->expired(nowUtc) || subscription->quotaUsedUp() || !node ||
      node->disabledReason) {
    throw SubscriptionFailure(QStringLiteral("unavailable"));
  }
  // The expiry is the earliest of now plus 24 hours, the bot account's term and cycle ends, and
  // the subscription's expiry. For example, a subscription ending in 3 hours gives a 3-hour
  // profile.
  auto expiry = now + std::chrono::hours(24);
  if (account.isBotSubscription) {
    for (const auto& limit : {account.termExpiresAt, account.cycleExpiresAt}) {
      if (limit) expiry = std::min(expiry, timePoint(*limit));
    }
  }
  if (subscription->expiresAt) expiry = std::min(expiry, timePoint(*subscription->expiresAt));
  ConnectionProfile profile;
  profile.serverId = server.id;
  profile.payload = node->connectionUri();
  profile.expiresAt = expiry;

  const bool autoReconnect = deps_.autoReconnect();
  check();
  VpnEngine* engine = deps_.engine;
  try {
    co_await engine->startWithPolicy(profile, autoReconnect);
  } catch (const EngineError& coded) {
    // The engine's PROFILE_EXPIRED code becomes ProfileExpired; other coded errors pass through
    // unchanged.
    if (coded.code() == QLatin1String("PROFILE_EXPIRED")) throw ProfileExpired();
    throw;
  }
  if (!alive) throw Ending{};

  bool ready = false;
  // Uses the steady clock, so wall-clock changes cannot stretch the wait. The defaults, 15 s
  // polled every 200 ms, allow about 75 polls.
  const auto deadline = std::chrono::steady_clock::now() + deps_.timing.readinessLimit;
  // The loop also stops once the operation is no longer current; the check() after it then throws
  // Ending.
  while (std::chrono::steady_clock::now() < deadline && current(serial, account.id, local)) {
    const VpnSnapshot snapshot = engine->snapshot();
    if (snapshot.phase == VpnPhase::connected && engine->tunnelReady()) {
      ready = true;
      break;
    }
    if (snapshot.phase == VpnPhase::error) {
      if (snapshot.errorCode == QStringLiteral("PROFILE_EXPIRED")) throw ProfileExpired();
      // Any other engine error ends the wait and is reported as TUNNEL_NOT_READY.
      break;
    }
    co_await QCoro::sleepFor(deps_.timing.readinessPoll);
    if (!alive) throw Ending{};
  }
  check();
  if (!ready) throw StateError("TUNNEL_NOT_READY");

  bool reachable = co_await deps_.verifier();
  if (!alive) throw Ending{};
  // Retried once, after verifyRetryDelay, and only while the tunnel is still ready and the
  // operation is current.
  if (!reachable && current(serial, account.id, local) && engine->tunnelReady()) {
    co_await QCoro::sleepFor(deps_.timing.verifyRetryDelay);
    if (!alive) throw Ending{};
    if (current(serial, account.id, local)) {
      reachable = co_await deps_.verifier();
      if (!alive) throw Ending{};
    }
  }
  if (!reachable) throw StateError("TUNNEL_UNREACHABLE");
  check();
  const VpnSnapshot snapshot = engine->snapshot();
  // Confirms that the engine is still connected to this very server after verification.
  if (snapshot.phase != VpnPhase::connected || snapshot.serverId != server.id ||
      !engine->tunnelReady()) {
    throw StateError("TUNNEL_CHANGED");
  }
}

// Takes the best server out of the pool again and again. Disabled or unmeasured servers are never
// chosen, so the result can be shorter than the pool.
std::vector<Server> ConnectionController::rank(std::vector<Server> pool) const {
  std::vector<Server> ranked;
  const auto measurements = deps_.measurements();
  const auto now = deps_.utcNow();
  while (auto best = SmartConnect::choose(pool, measurements, failureCounts_, now)) {
    ranked.push_back(*best);
    // find_if always succeeds here, because best came from this pool.
    pool.erase(
        std::find_if(pool.begin(), pool.end(), [&](const Server& s) { return s.id == best->id; }));
  }
  return ranked;
}

std::vector<Server> ConnectionController::interleaveByTransport(
    const std::vector<Server>& ranked, const std::optional<LocalSubscription>& subscription) {
  // Servers of one transport often fail together (a blocked port or protocol); alternating
  // transports reaches a working one sooner.
  std::vector<QString> order;
  QHash<QString, std::vector<Server>> groups;
  // Groups keep rank order inside each transport, and order keeps each key's first appearance.
  for (const Server& server : ranked) {
    const QString key = transportKey(nodeFor(subscription, server.id));
    if (!groups.contains(key)) order.push_back(key);
    groups[key].push_back(server);
  }
  std::vector<Server> result;
  // Takes one server per group in each pass. For example, ranked A1 A2 A3 B1 becomes A1 B1 A2 A3.
  // It stops at 10 or when a pass adds nothing.
  for (std::size_t pass = 0; result.size() < kMaxCandidates; ++pass) {
    bool any = false;
    for (const QString& key : order) {
      const auto& group = groups[key];
      if (pass < group.size() && result.size() < kMaxCandidates) {
        result.push_back(group[pass]);
        any = true;
      }
    }
    if (!any) break;
  }
  return result;
}

QCoro::Task<> ConnectionController::disconnect() {
  // Busy is not checked: raising the serial makes a running connect end as Ending at its next
  // check and skip its own state update.
  const std::uint64_t serial = ++attemptSerial_;
  if (attempt_) attempt_->clear();
  setState(true, nullptr);
  QPointer<ConnectionController> alive(this);
  std::exception_ptr outcome;
  try {
    co_await deps_.engine->stop();
  } catch (...) {
    outcome = std::current_exception();
  }
  // Updates the state only if no newer operation started.
  if (alive && attemptSerial_ == serial) setState(false, outcome);
}

}  // namespace zelmor
