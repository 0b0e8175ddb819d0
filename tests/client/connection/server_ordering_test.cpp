/*
 * Checks server ordering and the smart-connect choice against one fixed clock. It covers each sort
 * key of sortServers with its tie rules, the latency order that puts stale, missing and failed
 * measurements last, the strict threshold and freshness rules of recommendedServer, and how
 * SmartConnect::choose scores candidates with a penalty for each recorded failure. The helpers
 * build servers and measurements whose times are offsets back from kNow, so every freshness check
 * is relative to that single instant and not to the real time.
 */
#include <gtest/gtest.h>

#include "features/servers/domain/server_ordering.hpp"
#include "core/connection/smart_connect.hpp"

namespace zelmor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A fixed instant, 50 × 365 days of hours after the clock's epoch, passed as "now" everywhere so
// the results do not depend on when the test runs.
const Clock::time_point kNow = Clock::time_point(std::chrono::hours(24 * 365 * 50));

// The display name falls back to the id when no name is given, and profileNodeId always equals the
// id.
Server server(const QString& id, int sortOrder = 0, std::optional<QString> country = {},
              const QString& name = {}, bool enabled = true) {
  Server s;
  s.id = id;
  s.displayName = name.isEmpty() ? id : name;
  s.profileNodeId = id;
  s.enabled = enabled;
  s.countryCode = std::move(country);
  s.sortOrder = sortOrder;
  return s;
}

// The timestamp is kNow minus age, so a negative age puts the measurement in the future. A failed
// measurement carries no latency and its ms argument is dropped.
MeasuredLatency measured(const QString& id, int ms, Clock::duration age = 0s, bool success = true) {
  return MeasuredLatency{id, kNow - age, success,
                         success ? std::optional(std::chrono::milliseconds(ms)) : std::nullopt};
}

QStringList ids(const std::vector<Server>& servers) {
  QStringList out;
  for (const auto& s : servers) out << s.id;
  return out;
}

TEST(SortServers, EachOrderIsStableOnItsKey) {
  const std::vector<Server> servers{server("a", 3, "US", "beta"),
                                    server("b", 1, std::nullopt, "Alpha"),
                                    server("c", 2, "TR", "alpha"), server("d", 1, "DE", "Gamma")};
  struct Case {
    ServerSort sort;
    QStringList expected;
  };
  // Provider order goes by sortOrder: b and d share 1 and keep input order, then c (2) and a (3).
  // Name order compares "Alpha" and "alpha" as equal, so b stays before c.
  for (const Case& c : std::vector<Case>{
           {ServerSort::provider, {"b", "d", "c", "a"}},
           {ServerSort::name, {"b", "c", "a", "d"}},     // lower case; equal names keep input order
           {ServerSort::country, {"d", "c", "a", "b"}},  // no code after "TR" and "US"
       }) {
    EXPECT_EQ(ids(sortServers(servers, c.sort, {}, kNow)), c.expected);
  }
}

TEST(SortServers, LatencyPutsStaleAndFailedMeasurementsLastInInputOrder) {
  const std::vector<Server> servers{server("old"), server("slow"), server("none"), server("fast"),
                                    server("failed")};
  Measurements m;
  // Six minutes old: despite its 10 ms it counts as stale, so it falls behind "slow" and keeps its
  // input place among the tail with "none" and "failed".
  m.insert("old", measured("old", 10, 6min));
  m.insert("slow", measured("slow", 300));
  m.insert("fast", measured("fast", 40));
  m.insert("failed", measured("failed", 0, 0s, false));
  EXPECT_EQ(ids(sortServers(servers, ServerSort::latency, m, kNow)),
            (QStringList{"fast", "slow", "old", "none", "failed"}));
}

TEST(RecommendedServer, BelowTheThresholdFreshAndEnabledOnly) {
  // The threshold is strict: 159 passes and 160 does not. The remaining rows fail on a disabled
  // server, on age, on a future timestamp and on a missing measurement.
  EXPECT_TRUE(recommendedServer(measured("a", 159), kNow, true, 160));
  EXPECT_FALSE(recommendedServer(measured("a", 160), kNow, true, 160));
  EXPECT_FALSE(recommendedServer(measured("a", 20), kNow, false, 160));
  EXPECT_FALSE(recommendedServer(measured("a", 20, 5min), kNow, true, 160));
  EXPECT_FALSE(recommendedServer(measured("a", 20, -1s), kNow, true, 160));  // in the future
  EXPECT_FALSE(recommendedServer(std::nullopt, kNow, true, 160));
}

TEST(SmartConnect, FailuresCost500MillisecondsEach) {
  const std::vector<Server> servers{server("b"), server("a")};
  Measurements m;
  m.insert("a", measured("a", 80));
  m.insert("b", measured("b", 120));
  // Each failure adds 500 ms to the latency, so one failure turns a's 80 into 580.
  EXPECT_EQ(SmartConnect::choose(servers, m, {{"a", 1}}, kNow)->id, "b");  // 580 against 120
  EXPECT_EQ(SmartConnect::choose(servers, m, {}, kNow)->id, "a");
  // Equal scores go by id.
  m.insert("b", measured("b", 80));
  // With both at 80, "a" wins even though "b" comes first in the list, so input order does not
  // break ties.
  EXPECT_EQ(SmartConnect::choose(servers, m, {}, kNow)->id, "a");
}

TEST(SmartConnect, OnlyEnabledServersWithAFreshSuccessAreEligible) {
  Measurements m;
  // Each of these five servers is excluded for exactly one reason: future, stale at 300 s,
  // disabled, failed, or never measured.
  m.insert("future", measured("future", 10, -1s));
  m.insert("stale", measured("stale", 10, 300s));
  m.insert("off", measured("off", 10));
  m.insert("failed", measured("failed", 0, 0s, false));
  const std::vector<Server> servers{server("future"), server("stale"),
                                    server("off", 0, {}, {}, false), server("failed"),
                                    server("unmeasured")};
  EXPECT_FALSE(SmartConnect::choose(servers, m, {}, kNow).has_value());
  // At 299 s the measurement is still fresh, while 300 s is not, and a latency of 999 ms does not
  // disqualify it.
  m.insert("fresh", measured("fresh", 999, 299s));
  // A copy, so the five ineligible servers are still present when "fresh" wins.
  auto withFresh = servers;
  withFresh.push_back(server("fresh"));
  EXPECT_EQ(SmartConnect::choose(withFresh, m, {}, kNow)->id, "fresh");
}

}  // namespace
}  // namespace zelmor::test
