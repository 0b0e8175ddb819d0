// Connecting end to end through the connection controller and the probe controller: the real
// bridge, its tunnel and Debian's v2ray in the namespace world of this test process.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "connection_e2e_support.hpp"
#include "core/api/http_native_api.hpp"
#include "core/auth/auth_repository.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/remote_config/remote_config.hpp"
#include "core/subscriptions/guarded_subscription_http.hpp"
#include "desktop/desktop_engine/desktop_vpn_engine.hpp"
#include "desktop/desktop_probe_gate/desktop_probe.hpp"
#include "features/accounts/data/remote_account_repository.hpp"
#include "features/bot/data/bot_subscription_repository.hpp"
#include "features/servers/data/probe_controller.hpp"
#include "tests/client/memory_secret_store.hpp"
#include "tools/dev_service/dev_https_server.hpp"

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

// The local dev service inside the client machine, as the demo runs it: on https://localhost/
// (port 443 of this namespace's loopback), with the world's VLESS server as the node of every
// ordinary account's subscription. The client side trusts the service's fresh CA, as a demo
// build does, and its guarded subscription client accepts the loopback address.
class DemoService {
 public:
  DemoService()
      : certificates_(dev::makeDevCertificates({"localhost"}, {"127.0.0.1"})),
        service_(settings(), [this](const std::string& line) { announce(line); }),
        server_(io_, {boost::asio::ip::make_address("127.0.0.1"), 443}, certificates_, service_) {
    service_.setPort(server_.port());
    server_.start();
    thread_ = std::thread([this] { io_.run(); });
    const QSslCertificate ca(QByteArray::fromStdString(certificates_.caCertificatePem));
    HttpNativeApiOptions options;
    options.timeout = 10s;
    options.extraCaCertificates = {ca};
    api = std::make_shared<HttpNativeApi>(
        QUrl("https://localhost/api/app/v1/"),
        [this]() -> QCoro::Task<std::optional<QString>> { co_return session->accessToken(); },
        std::move(options));
    auth = std::make_shared<AuthRepository>(
        api, session, secrets, std::make_shared<InstallationIdentity>(secrets),
        AuthSettings{QUrl("https://localhost/auth/callback"), QStringLiteral("halzelmorbot")},
        [] { return QDateTime::currentDateTimeUtc(); });
    GuardedHttpOptions guarded;
    guarded.extraCaCertificates = {ca};
    guarded.allowLoopback = true;
    bot = std::make_shared<BotSubscriptionRepository>(
        api, secrets, std::make_shared<GuardedSubscriptionHttp>(guarded),
        [] { return QDateTime::currentDateTimeUtc(); });
  }
  ~DemoService() {
    io_.stop();
    thread_.join();
  }
  QString pairingCode() {
    std::lock_guard lock(mutex_);
    return pairingCode_;
  }

  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<SessionStore> session =
      std::make_shared<SessionStore>(secrets, [] { return QDateTime::currentDateTimeUtc(); });
  std::shared_ptr<HttpNativeApi> api;
  std::shared_ptr<AuthRepository> auth;
  std::shared_ptr<BotSubscriptionRepository> bot;

 private:
  static dev::DevServiceSettings settings() {
    dev::DevServiceSettings s;
    s.nodes = {world->share_link()};
    return s;
  }
  void announce(const std::string& line) {
    std::lock_guard lock(mutex_);
    const std::string prefix = "pairing code: ";
    if (line.rfind(prefix, 0) == 0) {
      pairingCode_ = QString::fromStdString(line.substr(prefix.size()));
    }
  }

  std::mutex mutex_;
  QString pairingCode_;
  dev::DevCertificates certificates_;
  boost::asio::io_context io_;
  dev::DevServiceState service_;
  dev::DevHttpsServer server_;
  std::thread thread_;
};

// The demo's path without the window: sign in with the dev service's pairing code, link the
// service's first active account (the bot-linked subscription is downloaded through the guarded
// client), take its server and connect through the controller, which downloads the subscription
// again, reads the service's configuration and starts the real bridge. A program of the client
// machine then reaches the world's web server, and v2ray is where its connection came from.
TEST_F(ConnectionEndToEnd, TheDemoPathConnectsABotLinkedAccountAndCarriesTraffic) {
  DemoService service;
  const AppUser user = finishValue(service.auth->redeemPairCode(service.pairingCode()), 30s);
  const QString owner = user.id;
  const auto accounts = finishValue(RemoteAccountRepository(service.api).list(), 30s);
  const auto active = std::find_if(accounts.begin(), accounts.end(), [](const Account& a) {
    return a.isActiveAt(QDateTime::currentDateTimeUtc()) && a.canConnect;
  });
  ASSERT_NE(active, accounts.end());
  const auto always = [] { return true; };
  const BotSubscription linked =
      finishValue(service.bot->importAccount(owner, active->id, always), 30s);
  ASSERT_EQ(linked.subscription.nodes.size(), 1);
  const Account account = linked.account();
  ASSERT_TRUE(account.isBotSubscription);
  const Server server = linked.subscription.nodes.first().server();
  QString selected = server.id;

  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  TunnelVerifier verifier(verifierOptions());
  DesktopVpnEngine::Options options;
  options.verifier = verifier.asOperation();
  DesktopVpnEngine engine(&host, options);
  DesktopProbeGate gate;
  // The linked account in the shape the other tests use; what differs from a local
  // subscription is replaced below: the download before connecting, the service's
  // configuration, the stored bot-linked subscriptions and the signed-in user.
  WorldAccount demo(0);
  demo.account = account;
  demo.subscription = linked.subscription;
  demo.servers = {server};
  ConnectionController::Dependencies d =
      controllerDependencies(engine, gate, verifier, demo, selected);
  int downloads = 0;
  d.refreshBotAccount = [&](Account a) -> QCoro::Task<std::optional<Account>> {
    ++downloads;
    const BotSubscription fresh = co_await service.bot->importAccount(owner, a.id, always);
    co_return fresh.account();
  };
  d.remoteConfig = [&](bool) -> QCoro::Task<std::optional<RemoteConfig>> {
    const auto body = co_await service.api->get(QStringLiteral("config"), false);
    co_return RemoteConfig::parse(body, QDateTime::currentDateTimeUtc());
  };
  d.subscriptions = [&](bool) -> QCoro::Task<QList<LocalSubscription>> {
    const QList<BotSubscription> stored = co_await service.bot->load(owner);
    QList<LocalSubscription> list;
    for (const BotSubscription& s : stored) list.append(s.subscription);
    co_return list;
  };
  d.signedIn = [] { return true; };
  ConnectionAttempt attempt;
  ConnectionController controller(std::move(d), &attempt);

  finish(controller.connect(false), 120s);
  ASSERT_FALSE(controller.failed());
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(engine.snapshot().phase, VpnPhase::connected);
  EXPECT_EQ(engine.snapshot().serverId, server.id);
  // The web server answers with the address the request came from: through the tunnel that
  // is v2ray's side of the world, not the client machine's own address.
  const auto fetched = world->netns().exec(
      world->netns().a(),
      {"curl", "-sS", "--max-time", "20", std::string("http://") + TunnelWorld::kWebAddress + "/"},
      std::chrono::seconds(30));
  ASSERT_TRUE(fetched.ok()) << fetched.output;
  EXPECT_EQ(fetched.output.find(world->netns().a().ipv4), std::string::npos) << fetched.output;

  finish(controller.disconnect());
  EXPECT_FALSE(controller.failed());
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
