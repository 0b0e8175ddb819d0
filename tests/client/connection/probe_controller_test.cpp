// The probe controller over a scripted probe at the ProbeService seam: batching, concurrency,
// the confirmation pass, the reachable target and quiet endings.

#include <gtest/gtest.h>

#include "connection_test_support.hpp"
#include "features/servers/data/probe_controller.hpp"

namespace zelmor::test {
namespace {

// One recorded call to the scripted probe: the links it received and the timeout in seconds it was
// given.
struct Run {
  QStringList payloads;
  int seconds;
};

// An active local account whose one subscription has `servers` nodes, each matched by an enabled
// Server with the same id.
struct ProbeWorld {
  explicit ProbeWorld(int servers) {
    account.id = "local_acc";
    account.status = "active";
    account.canConnect = true;
    account.isLocalSubscription = true;
    subscription.id = account.id;
    for (int i = 0; i < servers; ++i) {
      // The id is zero-padded to two digits, so i = 3 gives "node_03", which is the key the tests
      // script delays under.
      const QString id = QStringLiteral("node_%1").arg(i, 2, 10, QLatin1Char('0'));
      SubscriptionNode node;
      node.id = id;
      // The id after '#' is what the scripted probe reads back to pick a delay. The node marker in
      // the query is what the first test expects to be stripped before probing.
      node.uri = "vless://u@h:443?security=tls&zelmor_node=" + id + "#" + id;
      subscription.nodes.push_back(node);
      Server s;
      s.id = id;
      s.enabled = true;
      list.push_back(s);
    }
    // The probe records each call, counts how many calls overlap, stays in flight for runTime,
    // then answers each link by its id.
    service = std::make_shared<ProbeService>(
        [this](QStringList payloads,
               int seconds) -> QCoro::Task<std::vector<std::optional<qint64>>> {
          runs.push_back({payloads, seconds});
          // running rises and falls around the sleep; maxRunning keeps the peak, which is how the
          // tests observe concurrency.
          ++running;
          maxRunning = std::max(maxRunning, running);
          co_await QCoro::sleepFor(runTime);
          --running;
          std::vector<std::optional<qint64>> delays;
          for (const QString& link : payloads) {
            const QString id = link.section("#", 1);
            // Ids with no scripted delay answer 100 ms. A value of -1 scripts a failure.
            delays.push_back(delay.value(id, 100));
          }
          // The confirmation pass (8 s) reaches servers that failed the first time.
          if (seconds == 8) {
            // A scripted -1 becomes 700 ms here, so a final latency of 700 proves the confirmation
            // answer was the one kept.
            for (auto& d : delays) {
              if (d == -1) d = 700;
            }
          }
          co_return delays;
        });
    // The subscription loader ignores its flag and reads `subscription` when it is called, not at
    // construction, so a test may edit nodes after building the world.
    controller = std::make_unique<ProbeController>(
        ProbeController::Dependencies{[this] { return std::optional(account); },
                                      [this](bool) -> QCoro::Task<QList<LocalSubscription>> {
                                        co_return QList{subscription};
                                      }},
        service);
  }

  Account account;
  LocalSubscription subscription;
  std::vector<Server> list;
  // Scripted delay per node id; this is consulted on every probe call.
  QHash<QString, qint64> delay;
  std::vector<Run> runs;
  int running = 0;
  int maxRunning = 0;
  // Read on each call, so tests can lengthen it after construction to keep batches overlapping.
  std::chrono::milliseconds runTime = 100ms;
  std::shared_ptr<ProbeService> service;
  std::unique_ptr<ProbeController> controller;
};

TEST(ProbeController, TwelveServersRunAsFiveFiveAndTwoThenFailuresAreConfirmed) {
  ProbeWorld w(12);
  w.delay.insert("node_03", 10000);  // over the limit: a failure
  w.delay.insert("node_07", 9999);   // the largest success
  w.delay.insert("node_11", -1);
  finish(w.controller->refresh(w.list));
  // Checked first so that a short run list fails the test instead of indexing out of range below.
  ASSERT_GE(w.runs.size(), 3u);
  EXPECT_EQ(w.runs[0].payloads.size(), 5);
  EXPECT_EQ(w.runs[1].payloads.size(), 5);
  EXPECT_EQ(w.runs[2].payloads.size(), 2);
  EXPECT_EQ(w.maxRunning, 3);  // three batches, up to four at once
  // The first pass uses 5-second timeouts for every batch.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.runs[i].seconds, 5);
  // The confirmation pass: the two failures again, with 8 seconds.
  ASSERT_EQ(w.runs.size(), 4u);
  EXPECT_EQ(w.runs[3].seconds, 8);
  // These are node_03 (10000, over the limit) and node_11 (-1). node_07 at 9999 is not retried.
  EXPECT_EQ(w.runs[3].payloads.size(), 2);
  // Links go to the bridge without the app's node marker.
  EXPECT_FALSE(w.runs[0].payloads[0].contains("zelmor_node"));

  const auto& state = w.controller->value();
  EXPECT_EQ(state.size(), 12);
  EXPECT_FALSE(state["node_03"].success);
  // node_03 still fails on confirmation, because the probe rewrites only -1 and 10000 is again
  // over the limit. A failure keeps no latency.
  EXPECT_FALSE(state["node_03"].latency.has_value());
  EXPECT_EQ(state["node_07"].latency, std::chrono::milliseconds(9999));
  EXPECT_EQ(state["node_11"].latency, std::chrono::milliseconds(700));  // confirmed
  EXPECT_FALSE(w.controller->probing());
  EXPECT_FALSE(w.controller->confirming());
}

TEST(ProbeController, AServerWithoutAPayloadFailsWithoutAProbe) {
  ProbeWorld w(2);
  // The loader reads the subscription at refresh time, so node_01 has no payload from then on.
  w.subscription.nodes[1].disabledReason = "unencrypted";
  finish(w.controller->refresh(w.list));
  // There is a single run and no confirmation pass, so a server that failed without a payload is
  // not probed again.
  ASSERT_EQ(w.runs.size(), 1u);
  EXPECT_EQ(w.runs[0].payloads.size(), 1);
  EXPECT_FALSE(w.controller->value()["node_01"].success);
}

TEST(ProbeController, AReachableTargetReturnsEarlyWhileTheFullRefreshRunsOn) {
  // Eight batches: two rounds of four runs; the first round alone brings 20 successes.
  ProbeWorld w(40);
  w.runTime = 500ms;
  // Not awaited here; its done flag is polled further down.
  auto full = start(w.controller->refresh(w.list));
  ASSERT_TRUE(waitUntil([&] { return w.controller->probing(); }));
  // A second refresh with a target of 3 successes, started while the full one is already probing.
  auto quick = start(w.controller->refresh(w.list, 3));
  ASSERT_TRUE(waitUntil([&] { return quick->done; }));
  // The targeted refresh ended while the full one was still working through its batches.
  EXPECT_FALSE(full->done);
  EXPECT_GE(std::count_if(w.controller->value().begin(), w.controller->value().end(),
                          [](const MeasuredLatency& m) { return m.success; }),
            3);
  ASSERT_TRUE(waitUntil([&] { return full->done; }));
  EXPECT_EQ(w.controller->value().size(), 40);
}

TEST(ProbeController, ARebuildEndsARunningRefreshQuietly) {
  ProbeWorld w(10);
  w.runTime = 300ms;
  auto refresh = start(w.controller->refresh(w.list));
  // Waiting for the first probe call makes sure the rebuild lands in the middle of an active
  // batch.
  ASSERT_TRUE(waitUntil([&] { return !w.runs.empty(); }));
  w.controller->rebuild();
  ASSERT_TRUE(waitUntil([&] { return refresh->done; }));
  // The ended refresh leaves no measurements behind.
  EXPECT_TRUE(w.controller->value().isEmpty());
  EXPECT_FALSE(w.controller->probing());
}

}  // namespace
}  // namespace zelmor::test
