// Connecting end to end: this test process is the client machine (its main thread, and every
// thread it starts, live in the client side of a namespace pair), the real bridge is launched
// through the real host, its tunnel carries the traffic to Debian's v2ray on the other side,
// where the connectivity checks answer. Root only; skipped elsewhere.

#include <QCoreApplication>

#include "connection_e2e_support.hpp"
#include "desktop/desktop_engine/desktop_vpn_engine.hpp"

namespace zelmor::test {

TunnelWorld* world = nullptr;
std::string worldUnavailableReason;

namespace {

class WorldEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (auto reason = TunnelWorld::unavailable_reason()) {
      worldUnavailableReason = *reason;
      return;
    }
    world_ = std::make_unique<TunnelWorld>();
    entered_ = std::make_unique<EnteredNetns>(world_->netns().a().netns);
    // The bridge's engine trusts the test authority the standard way, through OpenSSL.
    ::setenv("SSL_CERT_FILE", world_->pki().ca_pem().c_str(), 1);
    world = world_.get();
  }
  void TearDown() override {
    world = nullptr;
    entered_.reset();
    world_.reset();
  }

 private:
  std::unique_ptr<TunnelWorld> world_;
  std::unique_ptr<EnteredNetns> entered_;
};

TEST_F(ConnectionEndToEnd, TheEngineDrivesTheRealBridgeAndALostBridgeIsReported) {
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  TunnelVerifier verifier(verifierOptions());
  DesktopVpnEngine::Options options;
  options.verifier = verifier.asOperation();
  DesktopVpnEngine engine(&host, options);
  SnapshotLog log(engine);

  const auto started = finish(engine.startWithPolicy(worldProfile(), false));
  ASSERT_FALSE(started->error) << started->errorCode().value_or("?").toStdString();
  EXPECT_EQ(log.last().phase, VpnPhase::connected);
  EXPECT_TRUE(engine.tunnelReady());
  EXPECT_NE(world->client_network_state(), before_);
  // The verifier's requests can only have gone through the tunnel.
  EXPECT_TRUE(finishValue(verifier.verifyTunnelInternet()));
  EXPECT_EQ(bootstrapDirectories(), directories_);

  const auto first = host.lastLaunchedPid();
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(waitUntil(
      [&] { return log.last() == VpnSnapshot::failed(QStringLiteral("DESKTOP_HELPER_STOPPED")); }));
  EXPECT_FALSE(engine.tunnelReady());
  EXPECT_EQ(settledState(before_), before_);

  ASSERT_FALSE(finish(engine.startWithPolicy(worldProfile(), false))->error);
  EXPECT_NE(host.lastLaunchedPid(), first);
  ASSERT_FALSE(finish(engine.stop())->error);
  EXPECT_EQ(log.last(), VpnSnapshot::idle());
  EXPECT_EQ(settledState(before_), before_);
  const auto second = host.lastLaunchedPid();
  engine.dispose();
  EXPECT_TRUE(waitUntil([&] { return processGone(second); }));
}

// A failure inside the engine, not in the control session: the tunnel is up, but the server's
// port is closed, so every connection through the proxy is refused. The app's log must say so
// with the cause, in the engine's words, and name neither the link nor the user id.
TEST_F(ConnectionEndToEnd, ARefusedDialInsideTheEngineIsInTheAppLogWithItsCause) {
  AppLog appLog;
  SystemDesktopHost host(std::filesystem::path(ZELMOR_BRIDGE_PATH));
  TunnelVerifier verifier(verifierOptions());
  DesktopVpnEngine::Options options;
  options.verifier = verifier.asOperation();
  DesktopVpnEngine engine(&host, options);
  ConnectionProfile closedPort = worldProfile();
  closedPort.payload.replace(QStringLiteral(":443?"), QStringLiteral(":9?"));
  ASSERT_TRUE(closedPort.payload.contains(QStringLiteral(":9?")));

  const auto started = finish(engine.startWithPolicy(closedPort, false));
  ASSERT_FALSE(started->error) << started->errorCode().value_or("?").toStdString();
  // Traffic of the client machine makes the engine dial the server.
  EXPECT_FALSE(finishValue(verifier.verifyTunnelInternet()));
  ASSERT_FALSE(finish(engine.stop())->error);
  ASSERT_TRUE(waitUntil(
      [&] {
        return appLog.text().contains(
            QStringLiteral("[tunnel] connection through the proxy failed"));
      },
      30s))
      << appLog.text().toStdString();
  const QString text = appLog.text();
  const auto line =
      text.split('\n').filter(QStringLiteral("[tunnel] connection through the proxy failed"));
  ASSERT_FALSE(line.isEmpty());
  EXPECT_TRUE(line.first().contains(QStringLiteral("zelmor.engine"))) << line.first().toStdString();
  EXPECT_TRUE(line.first().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
      << line.first().toStdString();
  EXPECT_FALSE(text.contains(QString::fromLatin1(TunnelWorld::kUser))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("vless://"))) << text.toStdString();
  engine.dispose();
  EXPECT_EQ(settledState(before_), before_);
}

}  // namespace
}  // namespace zelmor::test

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zelmor::test::WorldEnvironment);
  return RUN_ALL_TESTS();
}
