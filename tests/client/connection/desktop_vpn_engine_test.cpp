// The desktop engine against fake bridges in this process (for faults a real bridge never
// shows) and against the real zelmor-desktop-bridge started through the real launch path.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <signal.h>

#include "connection_test_support.hpp"
#include "core/errors/timeout_error.hpp"
#include "desktop/desktop_engine/desktop_vpn_engine.hpp"

namespace zelmor::test {
namespace {

// Builds a profile that is valid by default: a vless link with TLS and an expiry 24 hours ahead,
// so no test meets ProfileExpired unless it moves expiresAt into the past itself.
ConnectionProfile profile(
    const QString& serverId = QStringLiteral("server-1"),
    const QString& link = QStringLiteral("vless://id@192.0.2.1:443?security=tls")) {
  ConnectionProfile p;
  p.serverId = serverId;
  p.payload = link;
  p.expiresAt = std::chrono::system_clock::now() + std::chrono::hours(24);
  return p;
}

// Shrinks every engine timing so waits end within seconds: a start with no reply fails after 2 s,
// an absent bridge after 3 s. Periodic checks run every 300 ms. The verifier stays empty unless a
// test supplies one.
DesktopVpnEngine::Options fastOptions(std::function<QCoro::Task<bool>()> verifier = {}) {
  DesktopVpnEngine::Options options;
  options.timing.pollPeriod = 50ms;
  options.timing.checkInterval = 300ms;
  options.timing.replyTimeout = 2s;
  options.timing.launchTimeout = 5s;
  options.timing.connectBackTimeout = 3s;
  options.timing.authenticationTimeout = 1s;
  options.verifier = std::move(verifier);
  return options;
}

// Reads the port from the bootstrap JSON the engine handed to the launch; a missing or non-numeric
// "Port" gives 0 through toInt.
quint16 portOf(const QJsonObject& bootstrap) {
  return static_cast<quint16>(bootstrap.value(QStringLiteral("Port")).toInt());
}
// The token the engine generated for this launch; a fake bridge must present it for the engine to
// keep its connection.
QString tokenOf(const QJsonObject& bootstrap) {
  return bootstrap.value(QStringLiteral("Token")).toString();
}

// Answers like a bridge whose starts always work.
std::optional<QByteArray> workingBridge(const QJsonObject& request) {
  // Dispatches on the request's method. A start echoes the requested server_id with 0 elapsed, and
  // a poll always reports server-1 with 1500 ms. That lets a test tell a poll's snapshot from the
  // start's reply.
  const QString method = request.value(QStringLiteral("method")).toString();
  if (method == QLatin1String("start")) {
    return snapshotReply(request, QStringLiteral("connected"),
                         request.value(QStringLiteral("server_id")).toString(), 0);
  }
  // A fixed 1500 ms elapsed, so a published snapshot with that value can only have come from a
  // poll.
  if (method == QLatin1String("snapshot")) {
    return snapshotReply(request, QStringLiteral("connected"), QStringLiteral("server-1"), 1500);
  }
  // Every other method, such as stop or log, is answered with a disconnected snapshot.
  return snapshotReply(request, QStringLiteral("disconnected"));
}

// Answers like a bridge with nothing running.
std::optional<QByteArray> idleBridge(const QJsonObject& request) {
  // Used where a test wants polls to stay quiet while it looks only at how the start request is
  // handled.
  return snapshotReply(request, QStringLiteral("disconnected"));
}

// A host whose launch dials one fake bridge with the right token.
struct FakeWorld {
  // The launch callback reads the bootstrap at the moment of launch and dials a fresh FakeBridge
  // with its port and token. Each launch therefore adds one entry to bridges, and the bridge count
  // equals the launch count.
  explicit FakeWorld(FakeBridge::Answer answer = workingBridge,
                     DesktopVpnEngine::Options options = fastOptions())
      : host([this, answer](const QString& path) -> QCoro::Task<> {
          const QJsonObject bootstrap = readJsonFile(path);
          bridges.push_back(
              std::make_unique<FakeBridge>(portOf(bootstrap), tokenOf(bootstrap), answer));
          co_return;
        }),
        engine(&host, std::move(options)),
        log(engine) {}

  // Declaration order matters: bridges is built before host, whose launch pushes into it. host
  // precedes engine, which holds its address, and log subscribes to engine. Destruction runs in
  // reverse, so the engine is gone before the fake bridges it is connected to.
  std::vector<std::unique_ptr<FakeBridge>> bridges;
  RecordingHost host;
  DesktopVpnEngine engine;
  SnapshotLog log;
};

TEST(DesktopVpnEngine, RefusesProfilesItCannotStartWithoutPublishing) {
  FakeWorld world;
  struct Case {
    const char* name;
    ConnectionProfile profile;
    // An empty code means the case expects the ProfileExpired exception instead of a coded
    // EngineError.
    std::optional<QString> code;  // none: ProfileExpired
  };
  ConnectionProfile expired = profile();
  // One millisecond in the past is already expired, so the check has no grace period.
  expired.expiresAt = std::chrono::system_clock::now() - 1ms;
  const std::vector<Case> cases{
      {"not a vless link", profile("s", "trojan://x@h:1"), QStringLiteral("PROFILE_UNSUPPORTED")},
      {"too long", profile("s", "vless://" + QString(65536 - 7, QLatin1Char('a'))),
       QStringLiteral("PROFILE_UNSUPPORTED")},
      {"expired", expired, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each refused start must fail before launching or publishing, which the checks after the loop
    // confirm.
    const auto outcome = finish(world.engine.startWithPolicy(c.profile, true));
    if (c.code) {
      EXPECT_EQ(outcome->errorCode(), c.code) << c.name;
    } else {
      EXPECT_TRUE(outcome->failedWith<ProfileExpired>()) << c.name;
    }
  }
  // Only the subscription's first snapshot (the idle one); nothing launched.
  EXPECT_EQ(world.log.snapshots.size(), 1u);
  // No bootstrap path was recorded, so the host's launch was never reached for any of the refused
  // profiles.
  EXPECT_TRUE(world.host.paths.empty());
  // Exactly at the limit is still accepted by length.
  const auto atLimit = finish(
      world.engine.startWithPolicy(profile("s", "vless://" + QString(65536 - 8, 'a')), true));
  // This start goes all the way through the working fake bridge, so only the length rule was being
  // tested here.
  EXPECT_FALSE(atLimit->error);
}

TEST(DesktopVpnEngine, StartPassesThroughPreparingAndConnectingAndPollsTheBridge) {
  FakeWorld world;
  const auto outcome = finish(world.engine.startWithPolicy(profile(), true));
  ASSERT_FALSE(outcome->error) << outcome->errorCode().value_or("?").toStdString();
  // Includes the idle snapshot the log receives on subscribing, so the start itself publishes
  // exactly three phases in this order.
  const std::vector<VpnPhase> expected{VpnPhase::disconnected, VpnPhase::preparing,
                                       VpnPhase::connecting, VpnPhase::connected};
  EXPECT_EQ(world.log.phases(), expected);
  EXPECT_TRUE(world.engine.tunnelReady());

  // The start request carries the profile, and never asks for domestic routing.
  const QJsonObject start = world.bridges.at(0)->requests.at(0);
  EXPECT_EQ(start.value("method"), "start");
  // The start is the first request on a fresh connection and carries id 1.
  EXPECT_EQ(start.value("id").toInt(), 1);
  EXPECT_EQ(start.value("server_id"), "server-1");
  EXPECT_TRUE(start.value("payload").toString().startsWith("vless://"));
  EXPECT_GT(start.value("expires_at_ms").toInteger(), 0);
  EXPECT_FALSE(start.contains("iran_routing"));

  // Polls publish the bridge's snapshots: elapsed time advances on screen.
  ASSERT_TRUE(waitUntil([&] { return world.log.last().elapsed == 1500ms; }));
  EXPECT_EQ(world.log.last().serverId, QStringLiteral("server-1"));
  // The bootstrap file and its directory are gone once the start has returned.
  ASSERT_EQ(world.host.paths.size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(world.host.paths[0]));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(world.host.paths[0]).absolutePath()));
  // The bootstrap was the bridge's format: a port and 64 lower-case hexadecimal characters.
  const QJsonObject bootstrap = world.host.contents[0];
  // The engine picks an unprivileged port for the bridge to dial back to.
  EXPECT_GE(portOf(bootstrap), 1024);
  EXPECT_TRUE(QRegularExpression("^[a-f0-9]{64}$").match(tokenOf(bootstrap)).hasMatch());
  // The bootstrap sits in its own temporary directory whose name begins with "zelmor-", which the
  // engine removes along with the file.
  EXPECT_TRUE(QFileInfo(world.host.paths[0]).absolutePath().section('/', -1).startsWith("zelmor-"));
}

// Permissions are sampled inside the launch callback because the engine deletes the file and
// directory once the start returns.
TEST(DesktopVpnEngine, BootstrapFileIsReadableOnlyByTheUser) {
  QFileDevice::Permissions permissions;
  QFileDevice::Permissions directoryPermissions;
  RecordingHost host([&](const QString& path) -> QCoro::Task<> {
    permissions = QFileInfo(path).permissions();
    directoryPermissions = QFileInfo(QFileInfo(path).absolutePath()).permissions();
    co_return;
  });
  auto options = fastOptions();
  // No bridge ever dials back, so a short connect-back wait ends the start quickly; its failure is
  // not what this test checks.
  options.timing.connectBackTimeout = 200ms;
  DesktopVpnEngine engine(&host, options);
  finish(engine.startWithPolicy(profile(), true));
  // Every group and other bit: none may be set on the file or its directory, while the owner must
  // be able to read the file.
  const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                      QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
  EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
  EXPECT_FALSE(permissions & others);
  EXPECT_FALSE(directoryPermissions & others);
}

TEST(DesktopVpnEngine, StopDuringLaunchPublishesIdleAndTheStartEndsQuietly) {
  // Holds the launch open partway so that stop can arrive while the engine is still in the
  // preparing phase.
  auto release = OneShotSignal::make();
  std::unique_ptr<FakeBridge> bridge;
  // The bootstrap is read before the wait because the engine may delete it while the launch is
  // suspended.
  RecordingHost host([&](const QString& path) -> QCoro::Task<> {
    const QJsonObject bootstrap = readJsonFile(path);
    co_await release->wait();
    bridge = std::make_unique<FakeBridge>(
        portOf(bootstrap), tokenOf(bootstrap), [](const QJsonObject& request) {
          // This late bridge reports disconnected to everything, so any snapshot it causes must
          // equal the idle one.
          return std::optional(snapshotReply(request, QStringLiteral("disconnected")));
        });
  });
  DesktopVpnEngine engine(&host, fastOptions());
  SnapshotLog log(engine);

  auto starting = start(engine.startWithPolicy(profile(), true));
  ASSERT_TRUE(waitUntil([&] { return host.paths.size() == 1; }));
  EXPECT_EQ(log.last().phase, VpnPhase::preparing);
  const auto stopped = finish(engine.stop());
  EXPECT_FALSE(stopped->error);
  EXPECT_EQ(log.last(), VpnSnapshot::idle());
  const auto count = log.snapshots.size();

  // Lets the suspended launch finish and the bridge dial back after the start has already been
  // superseded.
  release->complete(Done{});
  ASSERT_TRUE(waitUntil([&] { return starting->done; }));
  // A start overtaken by stop ends without an error rather than reporting a failure.
  EXPECT_FALSE(starting->error);
  // The superseded start sent nothing and published nothing; only polls of the idle bridge
  // follow.
  ASSERT_TRUE(waitUntil([&] { return bridge && bridge->requests.size() >= 2; }));
  // Not a single start request reached the bridge; the engine only polls it.
  for (const auto& request : bridge->requests) EXPECT_EQ(request.value("method"), "snapshot");
  for (std::size_t i = count; i < log.snapshots.size(); ++i) {
    EXPECT_EQ(log.snapshots[i], VpnSnapshot::idle());
  }
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(host.paths[0]).absolutePath()));
}

// Both starts are issued before either completes, so they overlap on a single launch.
TEST(DesktopVpnEngine, TwoStartsShareOneLaunchAndOnlyTheSecondIsPublished) {
  FakeWorld world;
  auto first = start(world.engine.startWithPolicy(profile("first"), true));
  auto second = start(world.engine.startWithPolicy(profile("second"), true));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  // One bootstrap path means the second start reused the launch already in progress instead of
  // launching again.
  EXPECT_EQ(world.host.paths.size(), 1u);
  // Only the second start's request went to the bridge, and only its outcome was published.
  ASSERT_EQ(world.bridges.size(), 1u);
  // The bridge saw the second profile first, so the first start's request was never sent.
  EXPECT_EQ(world.bridges[0]->requests.at(0).value("server_id"), "second");
  for (const auto& s : world.log.snapshots) {
    if (s.phase == VpnPhase::connecting || s.phase == VpnPhase::connected) {
      EXPECT_EQ(s.serverId, QStringLiteral("second"));
    }
  }
  EXPECT_EQ(world.log.last().phase, VpnPhase::connected);
}

// The bootstrap port is shared by three dialers: one with a wrong 64-character token, one with an
// empty token that then sends a non-JSON line, and the real one 100 ms later.
TEST(DesktopVpnEngine, AConnectionWithAWrongTokenIsDroppedWithoutDisturbingTheBridge) {
  std::vector<std::unique_ptr<FakeBridge>> bridges;
  RecordingHost host([&](const QString& path) -> QCoro::Task<> {
    const QJsonObject bootstrap = readJsonFile(path);
    // Others get there first: a wrong token, then a line that is no JSON at all.
    bridges.push_back(
        std::make_unique<FakeBridge>(portOf(bootstrap), QString(64, 'a'), workingBridge));
    auto garbage = std::make_unique<FakeBridge>(portOf(bootstrap), QString(), workingBridge);
    garbage->send("not json");
    bridges.push_back(std::move(garbage));
    // Gives the engine time to deal with both bad connections before the right one arrives.
    co_await QCoro::sleepFor(100ms);
    bridges.push_back(
        std::make_unique<FakeBridge>(portOf(bootstrap), tokenOf(bootstrap), workingBridge));
  });
  DesktopVpnEngine engine(&host, fastOptions());
  const auto outcome = finish(engine.startWithPolicy(profile(), true));
  ASSERT_FALSE(outcome->error);
  // The engine closes both impostor connections without failing the start.
  ASSERT_TRUE(waitUntil([&] { return !bridges[0]->connected() && !bridges[1]->connected(); }));
  // The wrong-token connection never received a request, so no start went to it.
  EXPECT_TRUE(bridges[0]->requests.empty());
  EXPECT_TRUE(bridges[2]->connected());
  EXPECT_TRUE(engine.tunnelReady());
}

TEST(DesktopVpnEngine, RepliesAreMatchedByIdAndUnknownIdsIgnored) {
  // The start's reply is preceded, in the same write, by a reply with id 999 that no request is
  // waiting for.
  FakeWorld world([](const QJsonObject& request) -> std::optional<QByteArray> {
    if (request.value("method") != QLatin1String("start")) return workingBridge(request);
    // A stray reply first (an id nobody waits for), then the real one.
    QJsonObject stray{{"id", 999}, {"data", QJsonObject{{"phase", "disconnected"}}}};
    // Joined with a newline so the two replies arrive as separate lines; workingBridge always
    // answers a start, so value() holds.
    return QJsonDocument(stray).toJson(QJsonDocument::Compact) + '\n' +
           workingBridge(request).value();
  });
  const auto outcome = finish(world.engine.startWithPolicy(profile(), true));
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(world.log.last().phase, VpnPhase::connected);
  // The stray id neither failed the start nor made the engine drop the connection.
  ASSERT_TRUE(world.bridges[0]->connected());
}

TEST(DesktopVpnEngine, StartFailuresBecomeErrorSnapshots) {
  struct Case {
    const char* name;
    FakeBridge::Answer answer;
    std::optional<QString> code;
    bool timeout;
  };
  // Makes an answer whose start reply has null data and the given error code, while every other
  // method gets an idle reply.
  const auto error = [](const char* code) {
    return [code](const QJsonObject& request) -> std::optional<QByteArray> {
      if (request.value("method") != QLatin1String("start")) return idleBridge(request);
      return QJsonDocument(
                 QJsonObject{{"id", request.value("id")}, {"data", QJsonValue()}, {"error", code}})
          .toJson(QJsonDocument::Compact);
    };
  };
  const std::vector<Case> cases{
      {"bridge code", error("PROFILE_INVALID"), QStringLiteral("PROFILE_INVALID"), false},
      {"no reply",
       [](const QJsonObject& r) -> std::optional<QByteArray> {
         // With no start reply, the 2 s replyTimeout from fastOptions expires, giving a
         // TimeoutError without a code.
         if (r.value("method") == QLatin1String("start")) return std::nullopt;
         return idleBridge(r);
       },
       std::nullopt, true},
      {"success without a snapshot object",
       [](const QJsonObject& r) -> std::optional<QByteArray> {
         if (r.value("method") != QLatin1String("start")) return idleBridge(r);
         // A successful reply whose data is the number 5 instead of a snapshot object is reported
         // as IPC_INVALID.
         return QJsonDocument(QJsonObject{{"id", r.value("id")}, {"data", 5}})
             .toJson(QJsonDocument::Compact);
       },
       QStringLiteral("IPC_INVALID"), false},
  };
  for (const Case& c : cases) {
    FakeWorld world(c.answer);
    const auto outcome = finish(world.engine.startWithPolicy(profile(), true));
    EXPECT_EQ(outcome->errorCode(), c.code) << c.name;
    EXPECT_EQ(outcome->failedWith<TimeoutError>(), c.timeout) << c.name;
    // What the failed start published (polls of the idle bridge may follow it).
    const auto& s = world.log.snapshots;
    // The failed snapshot must come right after connecting; later idle polls are allowed, so the
    // check uses the first connecting snapshot, not the last one.
    const auto connecting = std::find_if(
        s.begin(), s.end(), [](const VpnSnapshot& x) { return x.phase == VpnPhase::connecting; });
    ASSERT_TRUE(connecting != s.end() && connecting + 1 != s.end()) << c.name;
    EXPECT_EQ(*(connecting + 1), VpnSnapshot::failed(c.code)) << c.name;
    EXPECT_FALSE(world.engine.tunnelReady()) << c.name;
  }
}

TEST(DesktopVpnEngine, APhaseTextInAnotherCaseIsAnError) {
  FakeWorld world([](const QJsonObject& request) -> std::optional<QByteArray> {
    // Every answer uses "Connected" with a capital C, which the engine does not accept as the
    // connected phase.
    return snapshotReply(request, QStringLiteral("Connected"), QStringLiteral("server-1"));
  });
  finish(world.engine.startWithPolicy(profile(), true));
  EXPECT_EQ(world.log.last().phase, VpnPhase::error);
}

TEST(DesktopVpnEngine, AFailedHostLaunchCleansUpAndCarriesTheHostsCode) {
  RecordingHost host([](const QString&) -> QCoro::Task<> {
    // The throw sits before co_return, which makes the lambda a coroutine, so the error reaches
    // the engine through the awaited task.
    throw EngineError(QStringLiteral("TUN_PERMISSION_DENIED"));
    co_return;
  });
  DesktopVpnEngine engine(&host, fastOptions());
  SnapshotLog log(engine);
  const auto outcome = finish(engine.startWithPolicy(profile(), true));
  EXPECT_EQ(outcome->errorCode(), QStringLiteral("TUN_PERMISSION_DENIED"));
  ASSERT_GE(log.snapshots.size(), 2u);
  // Just before the host's own code, the engine publishes DESKTOP_HELPER_STOPPED; the host's code
  // is the last thing published.
  EXPECT_EQ(log.snapshots[log.snapshots.size() - 2],
            VpnSnapshot::failed(QStringLiteral("DESKTOP_HELPER_STOPPED")));
  EXPECT_EQ(log.last(), VpnSnapshot::failed(QStringLiteral("TUN_PERMISSION_DENIED")));
  // The bootstrap directory is removed even when the launch throws.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(host.paths.at(0)).absolutePath()));
}

TEST(DesktopVpnEngine, NoBridgeCallingBackFailsTheStartWithoutACode) {
  RecordingHost host([](const QString&) -> QCoro::Task<> { co_return; });
  auto options = fastOptions();
  // The launch returns at once and nothing dials back, so the start fails after this wait.
  options.timing.connectBackTimeout = 300ms;
  DesktopVpnEngine engine(&host, options);
  SnapshotLog log(engine);
  const auto outcome = finish(engine.startWithPolicy(profile(), true));
  EXPECT_TRUE(outcome->failedWith<TimeoutError>());
  // A timeout produces a failed snapshot with no code at all.
  EXPECT_EQ(log.last(), VpnSnapshot::failed(std::nullopt));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(host.paths.at(0)).absolutePath()));
}

TEST(DesktopVpnEngine, ALostBridgeIsAnErrorAndTheNextStartLaunchesAFreshOne) {
  FakeWorld world;
  ASSERT_FALSE(finish(world.engine.startWithPolicy(profile(), true))->error);
  // Closes the fake bridge's side; the engine must notice this without sending a request.
  world.bridges[0]->die();
  ASSERT_TRUE(waitUntil([&] { return world.log.last().phase == VpnPhase::error; }));
  EXPECT_EQ(world.log.last().errorCode, QStringLiteral("DESKTOP_HELPER_STOPPED"));
  EXPECT_FALSE(world.engine.tunnelReady());

  ASSERT_FALSE(finish(world.engine.startWithPolicy(profile(), true))->error);
  ASSERT_EQ(world.host.paths.size(), 2u);
  // A new launch gets a new token, a new port and a new bootstrap directory, so nothing from the
  // lost bridge can be reused.
  EXPECT_NE(tokenOf(world.host.contents[0]), tokenOf(world.host.contents[1]));
  EXPECT_NE(portOf(world.host.contents[0]), portOf(world.host.contents[1]));
  EXPECT_NE(QFileInfo(world.host.paths[0]).absolutePath(),
            QFileInfo(world.host.paths[1]).absolutePath());
  EXPECT_EQ(world.log.last().phase, VpnPhase::connected);
}

TEST(DesktopVpnEngine, StopKeepsTheBridgeAndPollingPublishesItsIdleState) {
  FakeWorld world;
  ASSERT_FALSE(finish(world.engine.startWithPolicy(profile(), true))->error);
  ASSERT_FALSE(finish(world.engine.stop())->error);
  EXPECT_EQ(world.log.last(), VpnSnapshot::idle());
  // The bridge got "stop" and stays connected; polls go on.
  const auto& requests = world.bridges[0]->requests;
  // Stop is sent to the bridge as a request of its own, and the connection is kept afterwards.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const QJsonObject& r) { return r.value("method") == "stop"; }));
  const auto polls = requests.size();
  // More than two further requests show that polling continues after the stop.
  ASSERT_TRUE(waitUntil([&] { return world.bridges[0]->requests.size() > polls + 2; }));
  // Still one launch, so the next start can use the same bridge.
  EXPECT_EQ(world.host.paths.size(), 1u);
}

// Two failed periodic checks in a row: without auto-reconnect the tunnel is stopped and the
// state is TUNNEL_UNREACHABLE; with it the tunnel stays, reported as reconnecting until a
// check succeeds.
TEST(DesktopVpnEngine, FailedPeriodicChecksFollowTheAutoReconnectPolicy) {
  // Runs the whole scenario once per policy in one test, with fresh state for each pass.
  for (const bool autoReconnect : {false, true}) {
    SCOPED_TRACE(autoReconnect ? "auto-reconnect" : "no auto-reconnect");
    bool internet = false;
    int checks = 0;
    // Once stop arrives, every later answer is disconnected, as a real bridge's would be after
    // stopping.
    bool bridgeStopped = false;
    FakeWorld world(
        [&](const QJsonObject& request) -> std::optional<QByteArray> {
          const QString method = request.value("method").toString();
          if (method == QLatin1String("stop")) bridgeStopped = true;
          if (bridgeStopped) return snapshotReply(request, QStringLiteral("disconnected"));
          return workingBridge(request);
        },
        fastOptions([&]() -> QCoro::Task<bool> {
          ++checks;
          co_return internet;
        }));
    ASSERT_FALSE(finish(world.engine.startWithPolicy(profile(), autoReconnect))->error);
    ASSERT_TRUE(waitUntil([&] { return checks >= 1; }));
    // One failed check: still up, reported as reconnecting.
    ASSERT_TRUE(waitUntil([&] { return world.log.last().phase == VpnPhase::reconnecting; }));
    if (!autoReconnect) {
      ASSERT_TRUE(waitUntil([&] {
        return world.log.last() == VpnSnapshot::failed(QStringLiteral("TUNNEL_UNREACHABLE"));
      }));
      EXPECT_TRUE(bridgeStopped);
      // Exactly two checks: the engine stops checking once it has stopped the tunnel.
      EXPECT_EQ(checks, 2);
      EXPECT_FALSE(world.engine.tunnelReady());
    } else {
      // Four failed checks and the bridge is still not stopped: with auto-reconnect, failures
      // never end the tunnel.
      ASSERT_TRUE(waitUntil([&] { return checks >= 4; }));
      EXPECT_FALSE(bridgeStopped);
      EXPECT_EQ(world.log.last().phase, VpnPhase::reconnecting);
      // The next check succeeds and moves the phase back to connected.
      internet = true;
      ASSERT_TRUE(waitUntil([&] { return world.log.last().phase == VpnPhase::connected; }));
      EXPECT_TRUE(world.engine.tunnelReady());
    }
  }
}

TEST(DesktopVpnEngine, DisposeEndsTheBridgeConnectionWithoutPublishing) {
  FakeWorld world;
  ASSERT_FALSE(finish(world.engine.startWithPolicy(profile(), true))->error);
  const auto count = world.log.snapshots.size();
  world.engine.dispose();
  // After dispose the engine reports idle itself, although the log receives nothing.
  EXPECT_EQ(world.engine.snapshot(), VpnSnapshot::idle());
  ASSERT_TRUE(waitUntil([&] { return !world.bridges[0]->connected(); }));
  // Gives any late publication time to arrive before the count is compared.
  spin(200ms);
  EXPECT_EQ(world.log.snapshots.size(), count);
}

// The bridge keeps its and the engine's lines until asked; they end up in the app's log at
// their level, with what the bridge lost counted, and a link an engine line quoted is scrubbed
// on the way.
TEST(DesktopVpnEngine, BridgeLogLinesReachTheAppLog) {
  AppLog appLog;
  int logRequests = 0;
  // Only the first log request returns lines: three at info, warning and error level, plus 3
  // dropped. Later log requests return none and 0, so the count message appears once.
  FakeWorld world([&](const QJsonObject& request) -> std::optional<QByteArray> {
    if (request.value("method") != QLatin1String("log")) return workingBridge(request);
    QJsonArray lines;
    if (++logRequests == 1) {
      lines = QJsonArray{
          QJsonObject{
              {"time_ms", 1}, {"level", "info"}, {"component", "bridge"}, {"message", "connected"}},
          QJsonObject{{"time_ms", 2},
                      {"level", "warning"},
                      {"component", "outbound"},
                      {"message", "dial 127.0.0.1:9 failed: connection refused"}},
          QJsonObject{{"time_ms", 3},
                      {"level", "error"},
                      {"component", "engine"},
                      {"message",
                       "vless://0b6f7c9e-3a2d-4c1b-8e5f-9a7d6c5b4e3f@203.0.113.7:443 "
                       "unusable"}},
      };
    }
    const QJsonObject data{{"lines", lines}, {"dropped", logRequests == 1 ? 3 : 0}};
    return QJsonDocument(QJsonObject{{"id", request.value("id")}, {"data", data}})
        .toJson(QJsonDocument::Compact);
  });
  ASSERT_FALSE(finish(world.engine.startWithPolicy(profile(), true))->error);
  // The lost-lines notice is awaited first; the other lines come from the same reply.
  ASSERT_TRUE(waitUntil([&] { return appLog.text().contains(QStringLiteral("were lost")); }));
  const QString text = appLog.text();
  EXPECT_TRUE(text.contains(QStringLiteral("zelmor.engine"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[bridge] connected"))) << text.toStdString();
  // The address in this outbound line stays in the log; only the link quoted in the engine line is
  // removed.
  EXPECT_TRUE(
      text.contains(QStringLiteral("[outbound] dial 127.0.0.1:9 failed: connection refused")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("3 bridge log lines were lost"))) << text.toStdString();
  // Neither the link's user id nor its host remains anywhere in the app's log.
  EXPECT_FALSE(text.contains(QStringLiteral("0b6f7c9e"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("203.0.113.7"))) << text.toStdString();
}

// ---- The real bridge through the real launch path ----

// A link the bridge's admission refuses after converting it (no encryption), so these tests,
// which run in the machine's own network namespace, can never make a tunnel there.
const QString kRefusedLink = QStringLiteral(
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:9?encryption=none&security=none"
    "&type=tcp#refused");

// Signal 0 delivers nothing and only checks whether the process can be signalled; any failure is
// counted as gone.
bool processGone(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0;
}

TEST(DesktopVpnEngineWithBridge, RefusedProfileKeepsTheBridgeAndDisposeEndsIt) {
  // Uses the real launch path with the built bridge binary; the test cannot run unless the host
  // finds that helper.
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  ASSERT_TRUE(host.helperPath().has_value());
  DesktopVpnEngine::Options options;
  options.timing.pollPeriod = 100ms;
  // All timings except pollPeriod keep their defaults, since the real bridge may take longer than
  // the fake one.
  DesktopVpnEngine engine(&host, options);
  SnapshotLog log(engine);
  const auto outcome = finish(engine.startWithPolicy(profile("s", kRefusedLink), true));
  // The refusal code comes from the bridge itself, after its own admission checks.
  EXPECT_EQ(outcome->errorCode(), QStringLiteral("ENCRYPTION_REQUIRED"));
  EXPECT_EQ(log.last(), VpnSnapshot::failed(QStringLiteral("ENCRYPTION_REQUIRED")));
  const auto pid = host.lastLaunchedPid();
  ASSERT_GT(pid, 0);
  // A refused start leaves the bridge process running for the next start.
  EXPECT_FALSE(processGone(pid));
  // Polling goes on and shows the bridge's idle state.
  ASSERT_TRUE(waitUntil([&] { return log.last().phase == VpnPhase::disconnected; }));
  // dispose is what ends the bridge process, not the failed start.
  engine.dispose();
  EXPECT_TRUE(waitUntil([&] {
    // The bridge is not our child: it is reaped by init, so kill(0) fails once it is gone.
    return processGone(pid);
  }));
}

// A start the bridge refuses: the app's log says why, in the bridge's words and with the code
// the app reports, so a user's "it does not connect" can be answered from the log alone.
TEST(DesktopVpnEngineWithBridge, ARefusedStartIsInTheAppLogWithItsCause) {
  AppLog appLog;
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  DesktopVpnEngine::Options options;
  options.timing.pollPeriod = 100ms;
  // No SnapshotLog here; the test looks only at what reaches the app's log.
  DesktopVpnEngine engine(&host, options);
  EXPECT_EQ(finish(engine.startWithPolicy(profile("s", kRefusedLink), true))->errorCode(),
            QStringLiteral("ENCRYPTION_REQUIRED"));
  ASSERT_TRUE(
      waitUntil([&] { return appLog.text().contains(QStringLiteral("[bridge] start refused")); }));
  const QString text = appLog.text();
  // The engine's own line names the same code the start returned.
  EXPECT_TRUE(text.contains(QStringLiteral("Start failed: EngineError(ENCRYPTION_REQUIRED)")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[bridge] start refused: ENCRYPTION_REQUIRED")))
      << text.toStdString();
  // The refused link's user id is not written to the log, even in the bridge's own lines.
  EXPECT_FALSE(text.contains(QStringLiteral("b831381d"))) << text.toStdString();
  // Ends the bridge so it does not outlive the test.
  engine.dispose();
}

TEST(DesktopVpnEngineWithBridge, KilledBridgeIsAnErrorAndTheNextStartLaunchesANewOne) {
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  DesktopVpnEngine::Options options;
  options.timing.pollPeriod = 100ms;
  DesktopVpnEngine engine(&host, options);
  SnapshotLog log(engine);
  // The outcome is ignored: the refused start is only a way to get a real bridge running.
  finish(engine.startWithPolicy(profile("s", kRefusedLink), true));
  const auto first = host.lastLaunchedPid();
  ASSERT_GT(first, 0);
  ::kill(static_cast<pid_t>(first), SIGKILL);
  // SIGKILL gives the bridge no chance to say anything, so the engine must detect the lost
  // connection by itself.
  ASSERT_TRUE(waitUntil(
      [&] { return log.last() == VpnSnapshot::failed(QStringLiteral("DESKTOP_HELPER_STOPPED")); }));
  EXPECT_EQ(finish(engine.startWithPolicy(profile("s", kRefusedLink), true))->errorCode(),
            QStringLiteral("ENCRYPTION_REQUIRED"));
  // A new process was launched rather than the dead one being reused.
  EXPECT_NE(host.lastLaunchedPid(), first);
  EXPECT_GT(host.lastLaunchedPid(), 0);
  engine.dispose();
}

}  // namespace
}  // namespace zelmor::test
