// Probe runs of the real bridge in probe mode, and the gate that holds them back while a
// connection is being set up.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "connection_test_support.hpp"
#include "core/errors/format_error.hpp"
#include "desktop/desktop_probe_gate/desktop_probe.hpp"

namespace zelmor::test {
namespace {

// The host's "helperPath", counting how often probes asked for it (once per process run).
class ProbeHost : public DesktopHost {
 public:
  explicit ProbeHost(std::optional<QString> path) : path_(std::move(path)) {}
  QCoro::Task<> launch(QString) override { co_return; }
  std::optional<QString> helperPath() const override {
    ++asked;
    return path_;
  }
  mutable int asked = 0;

 private:
  std::optional<QString> path_;
};

struct ProbeOutcome {
  bool done = false;
  ProbeDelays delays;
  std::exception_ptr error;
};

std::shared_ptr<ProbeOutcome> startProbe(QCoro::Task<ProbeDelays> task) {
  auto outcome = std::make_shared<ProbeOutcome>();
  [](QCoro::Task<ProbeDelays> t, std::shared_ptr<ProbeOutcome> o) -> QCoro::Task<> {
    try {
      o->delays = co_await std::move(t);
    } catch (...) {
      o->error = std::current_exception();
    }
    o->done = true;
  }(std::move(task), outcome);
  return outcome;
}

template <typename E>
bool holds(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

const QString kBridge = QStringLiteral(ZELMOR_BRIDGE_PATH);

TEST(DesktopProbe, TheBridgeMeasuresEachPayloadAndFailsWhatItCannotAdmit) {
  ProbeHost host(kBridge);
  DesktopProbeGate gate;
  const auto outcome = startProbe(desktopProbe(
      host, gate, {QStringLiteral("trojan://x@127.0.0.1:1"), QStringLiteral("vless://broken")}));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 60s));
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(outcome->delays, (ProbeDelays{-1, -1}));

  const auto empty = startProbe(desktopProbe(host, gate, {}));
  ASSERT_TRUE(waitUntil([&] { return empty->done; }, 60s));
  ASSERT_FALSE(empty->error);
  EXPECT_TRUE(empty->delays.empty());
}

TEST(DesktopProbe, RefusesWhatCannotRun) {
  DesktopProbeGate gate;
  ProbeHost missing(std::nullopt);
  const auto unavailable = startProbe(desktopProbe(missing, gate, {QStringLiteral("vless://a")}));
  ASSERT_TRUE(waitUntil([&] { return unavailable->done; }));
  try {
    std::rethrow_exception(unavailable->error);
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), QStringLiteral("DESKTOP_HELPER_UNAVAILABLE"));
  } catch (...) {
    ADD_FAILURE() << "not a coded error";
  }

  ProbeHost host(kBridge);
  const auto six =
      startProbe(desktopProbeBatch(host, gate, QStringList(6, QStringLiteral("vless://a")), 5));
  ASSERT_TRUE(waitUntil([&] { return six->done; }));
  EXPECT_TRUE(holds<std::invalid_argument>(six->error));
  EXPECT_EQ(host.asked, 0);  // refused before anything ran

  // A program that is not the bridge: exits 0 without the answer line.
  ProbeHost impostor(QStringLiteral("/bin/true"));
  const auto silent = startProbe(desktopProbe(impostor, gate, {QStringLiteral("vless://a")}));
  ASSERT_TRUE(waitUntil([&] { return silent->done; }));
  EXPECT_TRUE(holds<FormatError>(silent->error));
  // One that exits with an error code.
  ProbeHost failing(QStringLiteral("/bin/false"));
  const auto failed = startProbe(desktopProbe(failing, gate, {QStringLiteral("vless://a")}));
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  EXPECT_TRUE(holds<FormatError>(failed->error));
}

TEST(DesktopProbe, ARunThatOutlivesItsLimitIsKilled) {
  // /bin/sleep never answers; the exit wait ends it.
  ProbeHost host(QStringLiteral("/bin/sleep"));
  DesktopProbeGate gate;
  DesktopProbeLimits limits;
  limits.exitTimeout = 500ms;
  const auto outcome = startProbe(desktopProbeBatch(host, gate, {}, 5, limits));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 10s));
  EXPECT_TRUE(outcome->error);
}

TEST(DesktopProbeGate, HoldsAreCountedAndReleasedOnce) {
  DesktopProbeGate gate;
  int killed = 0;
  auto unregister = gate.registerKiller([&] { ++killed; });
  auto first = gate.hold();
  auto second = gate.hold();
  EXPECT_EQ(killed, 1);  // only the hold that closes the gate kills
  EXPECT_EQ(gate.epoch(), 1u);
  bool opened = false;
  [](DesktopProbeGate& g, bool& o) -> QCoro::Task<> {
    co_await g.waitUntilOpen();
    o = true;
  }(gate, opened);
  first();
  first();  // a second call of the same release does nothing
  EXPECT_EQ(gate.holds(), 1);
  EXPECT_FALSE(opened);
  second();
  EXPECT_TRUE(opened);
  // A killer registered while held runs at once; an unregistered one never again.
  auto third = gate.hold();
  EXPECT_EQ(killed, 2);
  int late = 0;
  gate.registerKiller([&] { ++late; });
  EXPECT_EQ(late, 1);
  third();
  unregister();
  gate.hold()();
  EXPECT_EQ(killed, 2);
}

// A stand-in bridge whose probe takes a while and then answers one delay per run; it appends
// a line to a log when it starts, so the test can count processes.
class SlowProbeBridge {
 public:
  SlowProbeBridge() {
    path_ = dir_.path() + QStringLiteral("/slow-bridge");
    QFile script(path_);
    script.open(QIODevice::WriteOnly);
    script.write(
        "#!/bin/sh\necho started >> \"$0.log\"\ncat > /dev/null\nsleep 1\n"
        "echo '{\"delays\":[42]}'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  const QString& path() const { return path_; }
  int runs() const {
    QFile log(path_ + QStringLiteral(".log"));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(log.readAll().count('\n'));
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

TEST(DesktopProbeGate, AHoldKillsRunningProbesAndTheyRunAgainAfterRelease) {
  SlowProbeBridge bridge;
  ProbeHost host(bridge.path());
  DesktopProbeGate gate;
  std::vector<std::shared_ptr<ProbeOutcome>> probes;
  for (int i = 0; i < 4; ++i) {
    probes.push_back(startProbe(desktopProbe(host, gate, {QStringLiteral("vless://a")}, 5)));
  }
  ASSERT_TRUE(waitUntil([&] { return bridge.runs() == 4; }));
  auto release = gate.hold();
  // Killed at once: none has ended its probe, and none starts while the gate is held.
  spin(1500);
  for (const auto& probe : probes) EXPECT_FALSE(probe->done);
  EXPECT_EQ(bridge.runs(), 4);
  release();
  ASSERT_TRUE(waitUntil(
      [&] { return std::all_of(probes.begin(), probes.end(), [](auto& p) { return p->done; }); },
      30s));
  EXPECT_EQ(bridge.runs(), 8);
  for (const auto& probe : probes) {
    ASSERT_FALSE(probe->error);
    EXPECT_EQ(probe->delays, (ProbeDelays{42}));
  }
}

}  // namespace
}  // namespace zelmor::test
