/*
 * Tests NatTable, which gives each TCP flow a port from a configured range and finds the port from
 * the flow and the flow from the port. It drops entries once they go idle, or after a linger time
 * once seen has recorded a reset or a FIN in each direction. Freed ports come back in a set order.
 * Never-used ports go first, then ports whose reuse delay has passed, and only when none is left
 * the port nearest the end of its delay. A port whose listener took a reset or closed passively
 * counts as free at once. Every time point is passed in explicitly, so the tests never read the
 * real clock.
 */
#include "tun/nat_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace zelmor::engine::tun {
namespace {

using namespace std::chrono_literals;
using Clock = NatTable::Clock;

// All flows share one source address and destination port 443; source_port and the destination's
// last octet tell them apart.
NatTable::Flow flow(std::uint16_t source_port, std::uint8_t last_octet = 1) {
  return {{{172, 28, 199, 1}, source_port}, {{93, 184, 216, last_octet}, 443}};
}

// A range of ports ports starting at 2000, e.g. small(8) covers 2000 to 2007. It uses an idle
// timeout of 600 s, a linger of 5 s and a reuse delay of 120 s, the figures the tests below count
// with.
NatTable::Limits small(std::uint16_t ports) {
  NatTable::Limits limits;
  limits.first_port = 2000;
  limits.last_port = static_cast<std::uint16_t>(2000 + ports - 1);
  limits.idle_timeout = 600s;
  limits.closing_linger = 5s;
  limits.reuse_delay = 120s;
  return limits;
}

// A fixed start time that every test offsets from.
const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(NatTable, GivesEachFlowItsOwnPortAndFindsItBothWays) {
  NatTable table(small(8));
  std::set<std::uint16_t> ports;
  for (std::uint16_t i = 0; i < 8; ++i) {
    const auto port = table.insert(flow(40000 + i), t0);
    ASSERT_TRUE(port);
    ports.insert(*port);
    EXPECT_EQ(table.find(flow(40000 + i)), port);
    ASSERT_NE(table.flow_of(*port), nullptr);
    EXPECT_EQ(*table.flow_of(*port), flow(40000 + i));
  }
  EXPECT_EQ(ports.size(), 8u);
  // Inserting a known flow again returns its existing port instead of taking another.
  EXPECT_EQ(table.insert(flow(40000), t0), table.find(flow(40000))) << "same flow, same port";
  EXPECT_FALSE(table.find(flow(40000, 2)));
  // 1999 lies just below the range, so no flow can own it.
  EXPECT_EQ(table.flow_of(1999), nullptr);
}

TEST(NatTable, RefusesNewFlowsWhenFullInsteadOfOverwritingLiveOnes) {
  NatTable table(small(2));
  const auto a = table.insert(flow(1), t0);
  const auto b = table.insert(flow(2), t0);
  ASSERT_TRUE(a && b);
  // Both ports are live, so the third flow gets no port and the first two mappings stay untouched.
  EXPECT_FALSE(table.insert(flow(3), t0 + 1s));
  EXPECT_EQ(*table.flow_of(*a), flow(1));
  EXPECT_EQ(*table.flow_of(*b), flow(2));
}

struct Ending {
  const char* name;
  std::vector<std::pair<std::uint8_t, bool>> segments;  // flags, from the application
  bool ends;  // whether the entry goes after the linger time
};

class NatEntryLifetime : public ::testing::TestWithParam<Ending> {};

TEST_P(NatEntryLifetime, EndsAfterResetOrBothFinsOnly) {
  NatTable table(small(4));
  const auto port = *table.insert(flow(5), t0);
  for (const auto& [flags, from_application] : GetParam().segments) {
    table.seen(port, flags, from_application, t0 + 1s);
  }
  // Segments arrive at t0 + 1 s, so at t0 + 5 s only 4 s of the 5 s linger have passed and even an
  // ended entry must remain. At t0 + 6 s it is gone only if the segments ended it. The 600 s idle
  // timeout is never reached here.
  table.expire(t0 + 1s + 4s);
  EXPECT_NE(table.flow_of(port), nullptr) << "late segments still find the mapping";
  table.expire(t0 + 1s + 5s);
  EXPECT_EQ(table.flow_of(port) == nullptr, GetParam().ends);
  EXPECT_EQ(table.find(flow(5)).has_value(), !GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, NatEntryLifetime,
    ::testing::Values(
        Ending{"reset_from_application", {{tcp_flag::rst, true}}, true},
        Ending{"reset_from_listener", {{tcp_flag::rst | tcp_flag::ack, false}}, true},
        Ending{"fin_both_ways",
               {{tcp_flag::fin | tcp_flag::ack, true}, {tcp_flag::fin | tcp_flag::ack, false}},
               true},
        Ending{"fin_one_way_is_half_close",
               {{tcp_flag::fin | tcp_flag::ack, true}, {tcp_flag::ack, false}},
               false},
        Ending{"two_fins_from_one_side", {{tcp_flag::fin, false}, {tcp_flag::fin, false}}, false},
        Ending{"plain_data", {{tcp_flag::ack | tcp_flag::psh, true}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NatTable, ExpiresIdleEntriesButTrafficEitherWayKeepsThemAlive) {
  NatTable table(small(4));
  const auto quiet = *table.insert(flow(1), t0);
  const auto busy = *table.insert(flow(2), t0);
  // Listener traffic at 400 s moves busy's idle deadline to 1000 s, while quiet's stays at 600 s.
  table.seen(busy, tcp_flag::ack, false, t0 + 400s);  // only the listener side talks
  table.expire(t0 + 599s);
  EXPECT_NE(table.flow_of(quiet), nullptr);
  // The entry goes once exactly idle_timeout has passed since its last traffic.
  table.expire(t0 + 600s);
  EXPECT_EQ(table.flow_of(quiet), nullptr);
  EXPECT_NE(table.flow_of(busy), nullptr);
  table.expire(t0 + 1000s);
  EXPECT_EQ(table.flow_of(busy), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

// How a connection ended, segment by segment, and whether the listener's kernel forgets it at
// once (reset, or a passive close that answered the application's FIN) or keeps TIME_WAIT.
struct Close {
  const char* name;
  std::vector<std::tuple<std::uint8_t, bool, NatTable::Numbers>> segments;  // flags, from app
  bool listener_keeps_time_wait;
};

constexpr std::uint8_t kFinAck = tcp_flag::fin | tcp_flag::ack;

class NatPortReuse : public ::testing::TestWithParam<Close> {};

TEST_P(NatPortReuse, HoldsAPortBackOnlyWhileTheListenerKeepsTimeWait) {
  NatTable table(small(2));
  // A port in the listener's TIME_WAIT since t0, usable from t0 + 120 s.
  const auto older = *table.insert(flow(1), t0);
  // The listener's FIN comes first and the application's answers with 5001, one past the
  // listener's 5000, so the listener closed actively.
  table.seen(older, kFinAck, false, t0, {5000, 1, 0});
  table.seen(older, kFinAck, true, t0, {1, 5001, 0});
  // The case under test closes 10 s later.
  const auto port = *table.insert(flow(2), t0);
  for (const auto& [flags, from_application, numbers] : GetParam().segments) {
    table.seen(port, flags, from_application, t0 + 10s, numbers);
  }
  // At t0 + 20 s both closes are past the 5 s linger, so both entries are gone and the two-port
  // table has no unused port left.
  table.expire(t0 + 20s);
  ASSERT_EQ(table.size(), 0u);
  // A port the listener has forgotten goes first; otherwise the one nearest its end.
  const auto next = table.insert(flow(3), t0 + 20s);
  ASSERT_TRUE(next);
  // If the case's listener kept TIME_WAIT, its port frees only at t0 + 130 s, so older, free at t0
  // + 120 s, is nearer its end; otherwise the case's port is free at once and wins.
  EXPECT_EQ(*next, GetParam().listener_keeps_time_wait ? older : port);
}

// In application_closed_first the listener's FIN carries 1001, one past the application's 1000, so
// it answered that FIN and closed passively; with 200 bytes of data the answer becomes 1201. In
// simultaneous_close neither FIN carries the other's number plus one. Without numbers the table
// cannot tell who closed first, so TIME_WAIT is assumed.
INSTANTIATE_TEST_SUITE_P(
    Closes, NatPortReuse,
    ::testing::Values(
        Close{"reset_from_application", {{tcp_flag::rst, true, {}}}, false},
        Close{"reset_from_listener", {{tcp_flag::rst | tcp_flag::ack, false, {}}}, false},
        Close{"application_closed_first",
              {{kFinAck, true, {1000, 7000, 0}}, {kFinAck, false, {7000, 1001, 0}}},
              false},
        Close{
            "application_closed_first_with_data",
            {{kFinAck | tcp_flag::psh, true, {1000, 7000, 200}}, {kFinAck, false, {7000, 1201, 0}}},
            false},
        Close{"listener_closed_first",
              {{kFinAck, false, {7000, 1000, 0}}, {kFinAck, true, {1000, 7001, 0}}},
              true},
        Close{"simultaneous_close",
              {{kFinAck, true, {1000, 7000, 0}}, {kFinAck, false, {7000, 1000, 0}}},
              true},
        Close{"fins_without_numbers", {{kFinAck, true, {}}, {kFinAck, false, {}}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NatTable, ReusesAPortPastTheListenersTimeWaitFirstAndTheOldestOneOnlyWhenNoneIsLeft) {
  NatTable table(small(3));
  std::vector<std::uint16_t> ports;
  // Three flows take all three ports.
  for (std::uint16_t i = 0; i < 3; ++i) ports.push_back(*table.insert(flow(i), t0));
  // Two ports close with the listener first, 30 s apart; the third stays open.
  for (int i = 0; i < 2; ++i) {
    const auto at = t0 + std::chrono::seconds(30 * i);
    // Listener FIN first at each moment, so the ports wait until t0 + 120 s and t0 + 150 s
    // respectively.
    table.seen(ports[i], kFinAck, false, at);
    table.seen(ports[i], kFinAck, true, at);
  }
  table.expire(t0 + 40s);
  // Only the third port, still open, remains mapped.
  ASSERT_EQ(table.size(), 1u);
  // At t0 + 125 s the first is past its 120 s, the second not yet.
  EXPECT_EQ(table.insert(flow(10), t0 + 125s), ports[0]);
  // Only the second is left: it is taken rather than refusing the connection.
  ASSERT_EQ(table.insert(flow(11), t0 + 126s), ports[1]);
  EXPECT_EQ(*table.flow_of(ports[1]), flow(11));
  EXPECT_FALSE(table.insert(flow(12), t0 + 127s)) << "live mappings are never taken";
}

TEST(NatTable, AnIdleEntrysPortWaitsFromItsExpiry) {
  NatTable table(small(2));
  const auto idle = *table.insert(flow(1), t0);
  const auto closed = *table.insert(flow(2), t0 + 600s);
  table.expire(t0 + 600s);  // the first went idle: its listener socket may still be open
  table.seen(closed, tcp_flag::rst, true, t0 + 700s);
  table.expire(t0 + 705s);
  // The reset port is free at once, while idle's port waits 120 s from its expiry at t0 + 600 s,
  // until t0 + 720 s, so closed is chosen.
  EXPECT_EQ(table.insert(flow(3), t0 + 710s), closed);
  EXPECT_FALSE(table.find(flow(1)));
  // At t0 + 720 s idle's wait has just ended, and it is the only port not held by a live flow.
  EXPECT_EQ(table.insert(flow(4), t0 + 720s), idle) << "no other port left";
}

TEST(NatTable, ANewSynFromTheApplicationReopensAClosingEntry) {
  NatTable table(small(2));
  const auto port = *table.insert(flow(1), t0);
  // The application's stack resets an answer it did not expect, then retries its SYN.
  table.seen(port, tcp_flag::rst, true, t0 + 1s);
  // A SYN from the application after the reset reopens the entry, so the expiry at t0 + 10 s, past
  // the 5 s linger from the reset, keeps it.
  table.seen(port, tcp_flag::syn, true, t0 + 2s);
  table.expire(t0 + 10s);
  EXPECT_EQ(table.find(flow(1)), port);
  table.seen(port, tcp_flag::syn | tcp_flag::ack, false, t0 + 10s);
  table.seen(port, tcp_flag::rst, true, t0 + 11s);
  // The second reset's linger ends at t0 + 16 s.
  table.expire(t0 + 16s);
  EXPECT_FALSE(table.find(flow(1))) << "a reset after the reopening still ends it";
}

TEST(NatTable, HandsOutNeverUsedPortsBeforeRecentlyFreedOnes) {
  NatTable table(small(3));
  const auto first = *table.insert(flow(1), t0);
  table.seen(first, tcp_flag::rst, true, t0);
  table.expire(t0 + 5s);
  // The reset made first reusable at once, and by t0 + 500 s any delay has long passed, yet the
  // two never-used ports still go out before it.
  const auto second = *table.insert(flow(2), t0 + 500s);
  const auto third = *table.insert(flow(3), t0 + 500s);
  EXPECT_NE(second, first);
  EXPECT_NE(third, first);
  EXPECT_EQ(table.insert(flow(4), t0 + 500s), first);
}

}  // namespace
}  // namespace zelmor::engine::tun
