// The connection controller's state machine over a scripted engine: the seam is VpnEngine, the
// rest of the app is given as plain values.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "connection_test_support.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "core/errors/state_error.hpp"
#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor::test {
namespace {

using Clock = std::chrono::system_clock;

// The fakes below hand out copies: QCoro's co_return moves from a named member.

// What one server does when started.
enum class Behaviour { works, refused, expired, neverReady, noInternet };

// Records each start, publishes connecting, waits 10 ms, then acts on the server's scripted
// Behaviour. It throws EngineError with a profile code, stays connecting, or becomes ready and
// connected. noInternet also reaches connected; only World's verifier tells it apart from works.
class ScriptedEngine : public VpnEngine {
 public:
  QCoro::Task<> startWithPolicy(ConnectionProfile profile, bool autoReconnect) override {
    started.push_back(profile.serverId);
    lastAutoReconnect = autoReconnect;
    lastExpiry = profile.expiresAt;
    // Servers with no script behave as works.
    const Behaviour b = behaviour.value(profile.serverId, Behaviour::works);
    publish(VpnSnapshot::inPhase(VpnPhase::connecting, profile.serverId));
    co_await QCoro::sleepFor(10ms);
    if (b == Behaviour::refused) {
      publish(VpnSnapshot::failed(QStringLiteral("PROFILE_INVALID")));
      throw EngineError(QStringLiteral("PROFILE_INVALID"));
    }
    if (b == Behaviour::expired) {
      publish(VpnSnapshot::failed(QStringLiteral("PROFILE_EXPIRED")));
      throw EngineError(QStringLiteral("PROFILE_EXPIRED"));
    }
    if (b == Behaviour::neverReady) co_return;  // stays connecting
    ready_ = true;
    publish(VpnSnapshot::inPhase(VpnPhase::connected, profile.serverId));
  }
  // Counting stops lets tests check that a failed attempt left nothing running.
  QCoro::Task<> stop() override {
    ++stops;
    ready_ = false;
    publish(VpnSnapshot::idle());
    co_return;
  }
  VpnSnapshot snapshot() const override { return current; }
  bool tunnelReady() const override { return ready_; }

  // Keeps the snapshot for snapshot() before emitting it, so a listener reading back sees the same
  // value.
  void publish(VpnSnapshot s) {
    current = std::move(s);
    emit snapshotPublished(current);
  }

  QHash<QString, Behaviour> behaviour;
  std::vector<QString> started;
  int stops = 0;
  bool lastAutoReconnect = false;
  Clock::time_point lastExpiry;
  VpnSnapshot current;

 private:
  bool ready_ = false;
};

// The node's security and type go into the vless link's query, which the transport-alternation
// test varies. The id is added as a zelmor_node marker.
SubscriptionNode node(const QString& id, const QString& security = "tls",
                      const QString& type = "tcp") {
  SubscriptionNode n;
  n.id = id;
  n.name = id;
  n.uri = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443?security=" + security +
          "&type=" + type + "&zelmor_node=" + id + "#" + id;
  n.host = "h.example";
  n.port = 443;
  return n;
}

// Default world: an active, connectable local-subscription account, signed out, with a
// configuration valid for a day and smart connect on.
struct World {
  World() {
    account.id = "local_acc";
    account.status = "active";
    account.canConnect = true;
    account.isLocalSubscription = true;
    subscription.id = account.id;
    config.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
    config.featureFlags[static_cast<std::size_t>(Feature::smartConnect)] = true;
  }

  void addServer(const QString& id, int latencyMs, const QString& security = "tls",
                 const QString& type = "tcp") {
    subscription.nodes.push_back(node(id, security, type));
    Server s;
    s.id = id;
    s.displayName = id;
    s.profileNodeId = id;
    s.enabled = true;
    servers.push_back(s);
    // A negative latency leaves the server unmeasured, the state smart mode has to refresh.
    if (latencyMs >= 0) {
      measurements.insert(
          id, MeasuredLatency{id, Clock::now(), true, std::chrono::milliseconds(latencyMs)});
    }
  }

  // Built on first use, so a test can change World's fields before that. The lambdas read those
  // fields at call time, so changes made later still reach the controller.
  ConnectionController& controller() {
    if (controller_) return *controller_;
    ConnectionController::Dependencies d;
    d.engine = &engine;
    d.probeGate = &gate;
    // Counts each check and fails it only when the engine's current server is scripted noInternet.
    d.verifier = [this]() -> QCoro::Task<bool> {
      ++verifications;
      co_return !(engine.behaviour.value(engine.current.serverId.value_or(""), Behaviour::works) ==
                  Behaviour::noInternet);
    };
    d.selectedAccount = [this] { return selected ? std::optional(account) : std::nullopt; };
    d.refreshBotAccount = [this](Account) -> QCoro::Task<std::optional<Account>> {
      co_return Account(account);
    };
    d.remoteConfig = [this](bool) -> QCoro::Task<std::optional<RemoteConfig>> {
      co_return RemoteConfig(config);
    };
    d.subscriptions = [this](bool) -> QCoro::Task<QList<LocalSubscription>> {
      co_return QList<LocalSubscription>{subscription};
    };
    d.accountServers = [this]() -> QCoro::Task<std::vector<Server>> {
      co_return std::vector<Server>(servers);
    };
    d.selectedServer = [this]() -> std::optional<Server> {
      for (const auto& s : servers) {
        if (s.id == selectedServerId) return s;
      }
      return std::nullopt;
    };
    d.selectServer = [this](const QString& id) { selectedServerId = id; };
    d.latencyRefreshRunning = [] { return false; };
    d.measurements = [this] { return measurements; };
    // Records the number of servers handed over and the target. It also inserts any latency
    // scripted in lateLatencies for those servers.
    d.refreshLatencies = [this](std::vector<Server> s, int target) -> QCoro::Task<> {
      refreshes.push_back({s.size(), target});
      for (const auto& server : s) {
        if (auto late = lateLatencies.constFind(server.id); late != lateLatencies.cend()) {
          measurements.insert(server.id, MeasuredLatency{server.id, Clock::now(), true,
                                                         std::chrono::milliseconds(*late)});
        }
      }
      co_return;
    };
    d.autoReconnect = [this] { return autoReconnect; };
    d.signedIn = [this] { return signedIn; };
    // A neverReady server fails after 1500 ms of polling every 20 ms.
    d.timing.readinessLimit = 1500ms;
    d.timing.readinessPoll = 20ms;
    d.timing.verifyRetryDelay = 20ms;
    d.timing.nextCandidateDelay = 10ms;
    controller_ = std::make_unique<ConnectionController>(d, &attempt);
    // Records each non-empty attempt label, such as "1 / 2", as it is published.
    QObject::connect(&attempt, &ConnectionAttempt::changed, [this] {
      if (attempt.value()) attempts.push_back(*attempt.value());
    });
    return *controller_;
  }

  // Runs the connect to completion before returning.
  void connect(bool smart) { finish(controller().connect(smart)); }

  // Rethrows the controller's stored exception to match it against E. No error, or one of another
  // type, gives nullopt.
  template <typename E>
  std::optional<E> errorAs() {
    try {
      if (auto e = controller().error()) std::rethrow_exception(e);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
  QString stateCode() {
    auto e = errorAs<StateError>();
    // The StateError's message is its code, such as "SERVER_REQUIRED"; any other outcome gives an
    // empty string.
    return e ? QString::fromUtf8(e->what()) : QString();
  }

  Account account;
  bool selected = true;
  LocalSubscription subscription;
  RemoteConfig config;
  std::vector<Server> servers;
  Measurements measurements;
  QHash<QString, int> lateLatencies;
  std::vector<std::pair<std::size_t, int>> refreshes;
  QString selectedServerId;
  bool autoReconnect = true;
  bool signedIn = false;
  int verifications = 0;
  ScriptedEngine engine;
  DesktopProbeGate gate;
  ConnectionAttempt attempt;
  std::vector<QString> attempts;
  std::unique_ptr<ConnectionController> controller_;
};

// One server, chosen by the user: one start, one internet check, and the autoReconnect setting
// passed through as false. The attempt label is shown once and cleared at the end.
TEST(ConnectionController, ConnectsTheChosenServerAfterProvingInternetAccess) {
  World w;
  w.addServer("a", 50);
  w.selectedServerId = "a";
  w.autoReconnect = false;
  w.connect(false);
  EXPECT_FALSE(w.controller().failed());
  EXPECT_FALSE(w.controller().loading());
  EXPECT_EQ(w.engine.started, std::vector<QString>{"a"});
  EXPECT_EQ(w.verifications, 1);
  EXPECT_FALSE(w.engine.lastAutoReconnect);
  // The link handed over has the app's own node marker removed, and lives at most a day.
  EXPECT_LE(w.engine.lastExpiry, Clock::now() + std::chrono::hours(24));
  EXPECT_EQ(w.attempts, std::vector<QString>{"1 / 1"});
  EXPECT_FALSE(w.attempt.value().has_value());
  EXPECT_EQ(w.gate.holds(), 0);  // released at the end
}

// The second connect arrives while the first is running and must not start the engine again.
TEST(ConnectionController, PressingConnectTwiceStartsOneConnect) {
  World w;
  w.addServer("a", 50);
  w.selectedServerId = "a";
  auto first = start(w.controller().connect(false));
  auto second = start(w.controller().connect(false));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(w.engine.started.size(), 1u);
  EXPECT_FALSE(w.controller().failed());
}

// With the engine stuck in connecting, a disconnect ends the readiness wait. The connect then
// finishes without failing and without running the internet check.
TEST(ConnectionController, ADisconnectDuringTheReadinessWaitTakesOver) {
  World w;
  w.addServer("a", 50);
  w.selectedServerId = "a";
  w.engine.behaviour["a"] = Behaviour::neverReady;
  auto connecting = start(w.controller().connect(false));
  ASSERT_TRUE(waitUntil([&] { return !w.engine.started.empty(); }));
  spin(100);
  EXPECT_EQ(w.gate.holds(), 1);  // no probe runs while connecting
  finish(w.controller().disconnect());
  ASSERT_TRUE(waitUntil([&] { return connecting->done; }));
  EXPECT_FALSE(w.controller().loading());
  EXPECT_FALSE(w.controller().failed());  // the disconnect's outcome, not TUNNEL_NOT_READY
  EXPECT_EQ(w.verifications, 0);
  EXPECT_EQ(w.gate.holds(), 0);
}

// Without smart mode, one server's failure ends the connect. Waiting and internet-check failures
// become state codes; engine failures keep their own types. Each case stops the engine once and
// counts one failure against the server.
TEST(ConnectionController, FailuresOfOneServerAreTheStateWhenNotSmart) {
  struct Case {
    Behaviour behaviour;
    const char* stateCode;  // empty: another failure type
  };
  for (const Case& c : std::vector<Case>{{Behaviour::neverReady, "TUNNEL_NOT_READY"},
                                         {Behaviour::noInternet, "TUNNEL_UNREACHABLE"},
                                         {Behaviour::refused, ""},
                                         {Behaviour::expired, ""}}) {
    World w;
    w.addServer("a", 50);
    w.selectedServerId = "a";
    w.engine.behaviour["a"] = c.behaviour;
    w.connect(false);
    EXPECT_TRUE(w.controller().failed());
    EXPECT_EQ(w.stateCode(), QString::fromLatin1(c.stateCode));
    EXPECT_EQ(w.engine.stops, 1);  // nothing left running
    EXPECT_EQ(w.controller().failureCounts().value("a"), 1);
    if (c.behaviour == Behaviour::expired) {
      EXPECT_TRUE(w.errorAs<ProfileExpired>());
    }
    if (c.behaviour == Behaviour::refused) {
      EXPECT_EQ(w.errorAs<EngineError>()->code(), QStringLiteral("PROFILE_INVALID"));
    }
    if (c.behaviour == Behaviour::noInternet) {
      EXPECT_EQ(w.verifications, 2);  // one retry
    }
  }
}

// "It does not connect" must be answerable from the log: each failed attempt and the final
// failure are written with their cause.
TEST(ConnectionController, FailedAttemptsReachTheLogWithTheirCause) {
  // Diagnostics lives in the inner scope and the log file is read inside it.
  QTemporaryDir dir;
  QString log;
  {
    Diagnostics diagnostics(dir.path(), {});
    World w;
    w.addServer("a", 50);
    w.addServer("b", 60);
    w.engine.behaviour["a"] = Behaviour::refused;
    w.engine.behaviour["b"] = Behaviour::refused;
    w.connect(true);
    ASSERT_TRUE(w.controller().failed());
    QFile file(diagnostics.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    log = QString::fromUtf8(file.readAll());
  }
  for (const char* line :
       {"zelmor.connection: connect attempt 1 of 2 failed: EngineError(PROFILE_INVALID)",
        "zelmor.connection: connect attempt 2 of 2 failed: EngineError(PROFILE_INVALID)",
        "zelmor.connection: connection failed:"}) {
    EXPECT_TRUE(log.contains(QLatin1String(line))) << line << " missing in:\n" << log.toStdString();
  }
}

// Each refusal must come with its state code and leave the engine untouched. The configuration
// cases make the account non-local and signed in. "no server chosen" leaves selectedServerId
// empty. "nothing measured" uses smart mode with no latency known.
TEST(ConnectionController, RefusesWithoutAccountConfigurationOrServer) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    bool smart;
    const char* code;
  };
  const std::vector<Case> cases{
      {"no account", [](World& w) { w.selected = false; }, false, "ACCOUNT_REQUIRED"},
      {"account cannot connect", [](World& w) { w.account.canConnect = false; }, false,
       "ACCOUNT_REQUIRED"},
      {"account expired", [](World& w) { w.account.status = "expired"; }, false,
       "ACCOUNT_REQUIRED"},
      {"maintenance",
       [](World& w) {
         w.account.isLocalSubscription = false;
         w.signedIn = true;
         w.config.maintenance = true;
       },
       false, "MAINTENANCE"},
      {"newer app required",
       [](World& w) {
         w.account.isLocalSubscription = false;
         w.signedIn = true;
         w.config.minAppVersionCode = 21;
       },
       false, "MAINTENANCE"},
      {"smart connect off",
       [](World& w) {
         w.account.isLocalSubscription = false;
         w.signedIn = true;
         w.config.featureFlags = {};
       },
       true, "FEATURE_UNAVAILABLE"},
      {"no server chosen", [](World&) {}, false, "SERVER_REQUIRED"},
      {"nothing measured", [](World& w) { w.measurements.clear(); }, true, "SERVER_REQUIRED"},
  };
  for (const Case& c : cases) {
    World w;
    w.addServer("a", 50);
    c.setup(w);
    w.connect(c.smart);
    EXPECT_EQ(w.stateCode(), QString::fromLatin1(c.code)) << c.name;
    EXPECT_TRUE(w.engine.started.empty()) << c.name;
  }
}

// The 20 ms server is tried first and fails its internet check. The 90 ms server then works and
// becomes the selected server. The one stop is the broken server's.
TEST(ConnectionController, SmartModeMovesOnAndKeepsTheServerThatWorked) {
  World w;
  w.addServer("fast-broken", 20);
  w.addServer("slow-working", 90);
  w.engine.behaviour["fast-broken"] = Behaviour::noInternet;
  w.connect(true);
  EXPECT_FALSE(w.controller().failed());
  EXPECT_EQ(w.engine.started, (std::vector<QString>{"fast-broken", "slow-working"}));
  EXPECT_EQ(w.attempts, (std::vector<QString>{"1 / 2", "2 / 2"}));
  EXPECT_EQ(w.selectedServerId, "slow-working");
  EXPECT_EQ(w.controller().failureCounts().value("fast-broken"), 1);
  EXPECT_EQ(w.engine.stops, 1);
}

// Failure counts persist across connects on the same controller and are added to the measured
// latency when ranking.
TEST(ConnectionController, RepeatedFailuresSinkAServerInLaterRankings) {
  World w;
  w.addServer("a", 100);
  w.addServer("b", 900);
  w.engine.behaviour["a"] = Behaviour::refused;
  // a: 100, then 600 after one failure: still ahead of b's 900.
  for (int round = 1; round <= 2; ++round) {
    w.engine.started.clear();
    w.connect(true);
    EXPECT_FALSE(w.controller().failed());
    EXPECT_EQ(w.engine.started, (std::vector<QString>{"a", "b"})) << round;
  }
  EXPECT_EQ(w.controller().failureCounts().value("a"), 2);
  // Two failures cost a 1000 ms: 1100 against b's 900.
  w.engine.started.clear();
  w.connect(true);
  EXPECT_EQ(w.engine.started, std::vector<QString>{"b"});
}

// Although all three reality servers are faster, candidates take one server from each transport
// group in turn. Groups are ordered by their fastest server and servers by latency within a group.
TEST(ConnectionController, CandidatesAlternateBetweenTransports) {
  World w;
  w.addServer("r1", 10, "reality", "tcp");
  w.addServer("r2", 20, "reality", "tcp");
  w.addServer("r3", 30, "reality", "tcp");
  w.addServer("x1", 40, "tls", "xhttp");
  w.addServer("x2", 50, "tls", "xhttp");
  w.addServer("p1", 60, "", "");  // no security, no type: "null:tcp"
  for (const auto& s : w.servers) w.engine.behaviour[s.id] = Behaviour::refused;
  w.connect(true);
  EXPECT_EQ(w.engine.started, (std::vector<QString>{"r1", "x1", "p1", "r2", "x2", "r3"}));
}

// After the only measured server fails, the controller asks for one server to be measured with a
// target of 3. It then tries the server that came back with 70 ms.
TEST(ConnectionController, SmartModeMeasuresMoreWhenItRunsOutOfCandidates) {
  World w;
  w.addServer("a", 10);
  w.addServer("late", -1);  // not measured yet
  w.engine.behaviour["a"] = Behaviour::refused;
  w.lateLatencies.insert("late", 70);
  w.connect(true);
  EXPECT_FALSE(w.controller().failed());
  EXPECT_EQ(w.engine.started, (std::vector<QString>{"a", "late"}));
  ASSERT_EQ(w.refreshes.size(), 1u);
  EXPECT_EQ(w.refreshes[0], (std::pair<std::size_t, int>{1, 3}));
}

// A node with a disabled reason fails as SubscriptionFailure "unavailable" before the engine is
// started.
TEST(ConnectionController, AnUnavailableNodeFailsTheAttemptWithoutStarting) {
  World w;
  w.addServer("a", 10);
  w.subscription.nodes[0].disabledReason = "unencrypted";
  w.selectedServerId = "a";
  w.connect(false);
  const auto failure = w.errorAs<SubscriptionFailure>();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), QStringLiteral("unavailable"));
  EXPECT_TRUE(w.engine.started.empty());
}

}  // namespace
}  // namespace zelmor::test
