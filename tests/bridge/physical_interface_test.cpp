/*
 * Checks the rule that picks the upstream interface from route rows, and the cache that keeps the
 * answer it found. The rule tests start from a usable default route and spoil one field at a time,
 * then compare the name that is chosen. The cache test races four threads on a fresh cache and
 * counts how often the lookup ran.
 */
#include <gtest/gtest.h>
#include <zelmor/engine/upstream_interface.hpp>

#include <thread>
#include <vector>

#include "upstream_interface_cache.hpp"

namespace zelmor::bridge {
namespace {

using engine::RouteCandidate;

// Builds a default route (prefix length 0) that is up, not loopback and has both metrics readable,
// so each case only changes the field under test.
RouteCandidate route(std::string name, std::uint64_t routeMetric, std::uint64_t interfaceMetric,
                     unsigned index = 7) {
  return RouteCandidate{.prefix_length = 0,
                        .interface_index = index,
                        .interface_name = std::move(name),
                        .up = true,
                        .loopback = false,
                        .route_metric = routeMetric,
                        .interface_metric = interfaceMetric};
}

// The name the rule chooses, empty for none.
std::string chosen(const std::vector<RouteCandidate>& rows, unsigned ownAdapter = 0) {
  // Cases that pass no adapter use 0; only the index test passes a real adapter index.
  const auto upstream = engine::select_upstream_interface(rows, ownAdapter);
  return upstream ? upstream->name : std::string();
}

TEST(SelectUpstreamInterface, PicksTheLowestTotalMetricOfUsableDefaultRoutes) {
  RouteCandidate down = route("Wi-Fi", 0, 0);
  down.up = false;
  RouteCandidate loopback = route("Loopback Pseudo-Interface 1", 0, 0);
  loopback.loopback = true;
  RouteCandidate notDefault = route("Ethernet 2", 0, 0);
  notDefault.prefix_length = 24;
  RouteCandidate noInterface = route("", 0, 0);
  noInterface.interface_name.reset();
  RouteCandidate noMetric = route("Ethernet 3", 0, 0);
  noMetric.interface_metric.reset();

  struct Case {
    std::string name;
    std::vector<RouteCandidate> rows;
    std::string chosen;
  };
  // Totals are route metric plus interface metric. Ethernet's 20+5=25 beats Wi-Fi's 25+10=35 in
  // either row order, while 10+15 ties with 20+5 and the first row wins. Rows of the tunnel's own
  // kind are skipped whatever the case of their name, as are down, loopback, non-default and
  // incomplete rows.
  const Case cases[] = {
      {"25 before 35", {route("Ethernet", 20, 5), route("Wi-Fi", 25, 10)}, "Ethernet"},
      {"35 before 25", {route("Wi-Fi", 25, 10), route("Ethernet", 20, 5)}, "Ethernet"},
      {"tie keeps the first row", {route("Wi-Fi", 10, 15), route("Ethernet", 20, 5)}, "Wi-Fi"},
      {"own tunnel skipped", {route("Zelmor", 0, 0), route("Ethernet", 50, 50)}, "Ethernet"},
      {"own tunnel in other case", {route("ZELMOR Tunnel", 0, 0), route("eth0", 9, 0)}, "eth0"},
      {"utun skipped", {route("UTUN3", 0, 0), route("en0", 9, 0)}, "en0"},
      {"down, loopback, non-default, unreadable rows skipped",
       {down, loopback, notDefault, noInterface, noMetric, route("Ethernet", 4000, 4000)},
       "Ethernet"},
      {"only unusable rows", {down, loopback, route("zelmor0", 1, 1)}, ""},
      {"empty table", {}, ""},
      {"large metrics do not overflow",
       {route("a", 0xFFFFFFFF, 0xFFFFFFFF), route("b", 0xFFFFFFFF, 0xFFFFFFFE)},
       "b"},
  };
  // In the overflow case, the totals of the largest 32-bit metrics are 0x1FFFFFFFE and
  // 0x1FFFFFFFD, which a 32-bit sum would wrap; with 64-bit metrics, b stays lower.
  for (const auto& c : cases) EXPECT_EQ(chosen(c.rows), c.chosen) << c.name;
}

// The tunnel leaves its own adapter out by index besides the name rule, whatever the adapter is
// called; without it in the table both paths agree.
TEST(SelectUpstreamInterface, ATunnelSkipsItsOwnAdapterByIndex) {
  // tun0 has the lowest total and no tunnel-like name, so only the index rule with adapter 9 can
  // drop it. Index 5 matches no row and changes nothing.
  const std::vector<RouteCandidate> rows = {route("tun0", 0, 0, 9), route("eth0", 10, 0, 2)};
  EXPECT_EQ(chosen(rows), "tun0");
  EXPECT_EQ(chosen(rows, 9), "eth0");
  EXPECT_EQ(chosen(rows, 5), "tun0");
  // The result carries the row's interface index as well as its name, here eth0's 2.
  const auto upstream = engine::select_upstream_interface(rows, 9);
  ASSERT_TRUE(upstream.has_value());
  EXPECT_EQ(upstream->index, 2u);
}

TEST(UpstreamInterfaceCache, LooksUpOnceEvenWhenEmptyAndWhenCalledConcurrently) {
  // An empty answer must be cached as well, rather than read as missing and looked up again, so
  // both answers go through the same checks.
  for (const std::string answer : {"Ethernet", ""}) {
    std::atomic<int> lookups = 0;
    UpstreamInterfaceCache cache([&] {
      ++lookups;
      return answer;
    });
    std::vector<std::thread> callers;
    std::vector<std::string> seen(4);
    // Each thread writes only its own slot of seen, and every join completes before any read, so
    // the vector needs no lock.
    for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { seen[i] = cache.get(); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(cache.get(), answer);
    EXPECT_EQ(seen, std::vector<std::string>(4, answer));
    // A single lookup across five get calls, four of them concurrent, shows that the first result
    // is kept and shared.
    EXPECT_EQ(lookups.load(), 1);
  }
}

}  // namespace
}  // namespace zelmor::bridge
