// Connecting end to end through the connection controller and the probe controller: the real
// bridge, its tunnel and Debian's v2ray in the namespace world of this test process.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>

#include "connection_e2e_support.hpp"
#include "desktop/desktop_engine/desktop_vpn_engine.hpp"
#include "desktop/desktop_probe_gate/desktop_probe.hpp"
#include "features/servers/data/probe_controller.hpp"
#include "core/connection/connection_controller.hpp"

namespace zelmor::test {
namespace {

// The world's one VLESS server as a local subscription with `count` nodes (different labels of
// the same server), the way the subscription parser would have read them.
struct WorldAccount {
  explicit WorldAccount(int count = 1) {
    account.id = "local_world";
    account.status = "active";
    account.canConnect = true;
    account.isLocalSubscription = true;
    subscription.id = account.id;
    for (int i = 0; i < count; ++i) {
      SubscriptionNode node;
      node.id = QStringLiteral("node_%1").arg(i, 2, 10, QLatin1Char('0'));
      node.uri = QString::fromStdString(world->share_link()) + QString::number(i);
      subscription.nodes.push_back(node);
      Server server;
      server.id = node.id;
      server.displayName = node.id;
      server.profileNodeId = node.id;
      server.enabled = true;
      servers.push_back(server);
    }
  }
  Account account;
  LocalSubscription subscription;
  std::vector<Server> servers;
};

// The bridge in probe mode behind a wrapper that logs each run's start (with its input) and its
// end, so the test sees batch sizes and how many ran at once; the measuring is the bridge's own.
class LoggedProbeBridge {
 public:
  LoggedProbeBridge() {
    path_ = dir_.path() + QStringLiteral("/bridge");
    QFile script(path_);
    script.open(QIODevice::WriteOnly);
    script.write(
        "#!/bin/sh\ninput=$(cat)\necho \"start $input\" >> \"$0.log\"\n"
        "printf '%s' \"$input\" | " ZELMOR_BRIDGE_PATH
        " --probe\ncode=$?\n"
        "echo end >> \"$0.log\"\nexit $code\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  const QString& path() const { return path_; }
  QStringList log() const {
    QFile file(path_ + QStringLiteral(".log"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

TEST_F(ConnectionEndToEnd, ProbesMeasureTwelveServersInBatchesOfFiveFiveAndTwo) {
  LoggedProbeBridge bridge;
  SystemDesktopHost host(std::filesystem::path(bridge.path().toStdString()));
  DesktopProbeGate gate;
  auto service = std::make_shared<ProbeService>([&](QStringList payloads, int seconds) {
    return desktopProbe(host, gate, payloads, seconds);
  });
  WorldAccount world(12);
  ProbeController probes(
      {[&] { return std::optional(world.account); },
       [&](bool) -> QCoro::Task<QList<LocalSubscription>> { co_return QList{world.subscription}; }},
      service);
  ASSERT_FALSE(finish(probes.refresh(world.servers), 120s)->error);

  std::vector<int> batches;
  int running = 0;
  int most = 0;
  for (const QString& line : bridge.log()) {
    if (line.startsWith("start ")) {
      batches.push_back(static_cast<int>(QJsonDocument::fromJson(line.mid(6).toUtf8())
                                             .object()
                                             .value("payloads")
                                             .toArray()
                                             .size()));
      most = std::max(most, ++running);
    } else {
      --running;
    }
  }
  // The three runs start together, so their log lines come in any order.
  std::sort(batches.rbegin(), batches.rend());
  EXPECT_EQ(batches, (std::vector<int>{5, 5, 2}));  // every server answered: no confirmation pass
  EXPECT_EQ(most, 3);
  ASSERT_EQ(probes.value().size(), 12);
  for (const auto& m : probes.value()) {
    EXPECT_TRUE(m.success) << m.serverId.toStdString();
    EXPECT_LT(m.latency->count(), 9999);
  }
}

ConnectionController::Dependencies controllerDependencies(VpnEngine& engine, DesktopProbeGate& gate,
                                                          const TunnelVerifier& verifier,
                                                          WorldAccount& account,
                                                          QString& selected) {
  ConnectionController::Dependencies d;
  d.engine = &engine;
  d.probeGate = &gate;
  d.verifier = verifier.asOperation();
  d.selectedAccount = [&account] { return std::optional(account.account); };
  d.refreshBotAccount = [](Account a) -> QCoro::Task<std::optional<Account>> { co_return a; };
  d.remoteConfig = [](bool) -> QCoro::Task<std::optional<RemoteConfig>> { co_return std::nullopt; };
  d.subscriptions = [&account](bool) -> QCoro::Task<QList<LocalSubscription>> {
    co_return QList{account.subscription};
  };
  d.accountServers = [&account]() -> QCoro::Task<std::vector<Server>> {
    co_return std::vector<Server>(account.servers);  // a copy: co_return moves
  };
  d.selectedServer = [&account, &selected]() -> std::optional<Server> {
    for (const auto& s : account.servers) {
      if (s.id == selected) return s;
    }
    return std::nullopt;
  };
  d.selectServer = [&selected](const QString& id) { selected = id; };
  d.latencyRefreshRunning = [] { return false; };
  d.measurements = [] { return Measurements{}; };
  d.refreshLatencies = [](std::vector<Server>, int) -> QCoro::Task<> { co_return; };
  d.autoReconnect = [] { return true; };
  d.signedIn = [] { return false; };
  return d;
}

TEST_F(ConnectionEndToEnd,
       TheControllerConnectsThroughTheRealBridgeAndDisconnectRestoresTheRoutes) {
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  TunnelVerifier verifier(verifierOptions());
  DesktopVpnEngine::Options options;
  options.verifier = verifier.asOperation();
  DesktopVpnEngine engine(&host, options);
  DesktopProbeGate gate;
  WorldAccount account;
  QString selected = account.servers[0].id;
  ConnectionAttempt attempt;
  ConnectionController controller(controllerDependencies(engine, gate, verifier, account, selected),
                                  &attempt);

  finish(controller.connect(false), 120s);
  ASSERT_FALSE(controller.failed());
  EXPECT_EQ(engine.snapshot().phase, VpnPhase::connected);
  EXPECT_EQ(engine.snapshot().serverId, account.servers[0].id);
  EXPECT_NE(world->client_network_state(), before_);
  // A program of the client machine reaches a name through the tunnel.
  const auto fetched = world->netns().exec(
      world->netns().a(),
      {"curl", "-sS", "--max-time", "20", "--cacert", world->pki().ca_pem().string(),
       std::string("https://") + TunnelWorld::kShopName + "/"},
      std::chrono::seconds(30));
  EXPECT_TRUE(fetched.ok()) << fetched.output;

  finish(controller.disconnect());
  EXPECT_FALSE(controller.failed());
  EXPECT_EQ(engine.snapshot(), VpnSnapshot::idle());
  EXPECT_EQ(settledState(before_), before_);
  engine.dispose();
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// 100 connects and disconnects through the controller, the real bridge and its tunnel, with the
// bridge killed now and then. Afterwards no bridge process, adapter, route or bootstrap directory
// may be left, and the client's resident memory is printed for the closing note.
TEST_F(ConnectionEndToEnd, AHundredCyclesLeaveNothingBehind) {
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  TunnelVerifier verifier(verifierOptions());
  DesktopVpnEngine::Options options;
  options.verifier = verifier.asOperation();
  auto engine = std::make_unique<DesktopVpnEngine>(&host, options);
  DesktopProbeGate gate;
  WorldAccount account;
  QString selected = account.servers[0].id;
  ConnectionAttempt attempt;
  ConnectionController controller(
      controllerDependencies(*engine, gate, verifier, account, selected), &attempt);

  std::set<std::int64_t> pids;
  long afterWarmUp = 0;
  for (int cycle = 1; cycle <= 100; ++cycle) {
    finish(controller.connect(false), 120s);
    ASSERT_FALSE(controller.failed()) << "cycle " << cycle;
    pids.insert(host.lastLaunchedPid());
    if (cycle % 25 == 0) {
      // A bridge that dies while connected: reported, and the next connect launches a new one.
      ::kill(static_cast<pid_t>(host.lastLaunchedPid()), SIGKILL);
      ASSERT_TRUE(waitUntil([&] { return engine->snapshot().phase == VpnPhase::error; }));
    }
    finish(controller.disconnect());
    if (cycle == 10) afterWarmUp = residentKilobytes();
  }
  const long afterAll = residentKilobytes();
  std::printf("client resident memory: %ld KiB after 10 cycles, %ld KiB after 100 (%+ld KiB)\n",
              afterWarmUp, afterAll, afterAll - afterWarmUp);
  RecordProperty("rss_kib_after_10", static_cast<int>(afterWarmUp));
  RecordProperty("rss_kib_after_100", static_cast<int>(afterAll));
  EXPECT_EQ(pids.size(), 4u);  // the first bridge and one after each kill but the last

  engine->dispose();
  engine.reset();
  for (const auto pid : pids) {
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); })) << pid;
  }
  EXPECT_EQ(settledState(before_), before_);
  EXPECT_EQ(bootstrapDirectories(), directories_);
}

}  // namespace
}  // namespace zelmor::test
