/*
 * Checks SystemStack, which takes each packet read from the tunnel together with a time and
 * returns a verdict: rewrite it in place and write it back, answer with a generated packet, relay
 * it as UDP, or drop it. A TCP SYN from a local program is rewritten to come from the fake client
 * address on a NAT port and to go to the listener. accepted() then maps that port back to the
 * program's original endpoints, and the listener's replies are rewritten back the same way.
 * Connections live in a NAT table bounded by port limits and cleared by expire().
 */
#include "tun/system_stack.hpp"

#include "packet_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmor::engine::tun {
// Its own namespace: the NAT table's tests, batched with these, start their clock as `t0` too.
namespace system_stack_test {
namespace {

using testing::build;
using testing::checksums_verify;
using testing::RawPacket;
using testing::with;
using Verdict = SystemStack::Verdict;
using namespace std::chrono_literals;

using testing::bytes_of;

const auto kListener4 = testing::v4(172, 28, 199, 1);
const auto kFake4 = testing::v4(172, 28, 199, 2);
const auto kListener6 = testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1});
const auto kFake6 = testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 2});
constexpr std::uint16_t kListenerPort = 5555;
// Fixed instant used as now; later steps only add to it, so no test depends on the real clock.
const auto t0 = SystemStack::Clock::time_point{} + 1000h;

SystemStack::FamilyPlan plan4() {
  return {bytes_of(kListener4), kListenerPort, bytes_of(kFake4),
          bytes_of(testing::v4(172, 28, 199, 3))};
}
// The IPv6 plan has no fourth address.
SystemStack::FamilyPlan plan6() {
  return {bytes_of(kListener6), kListenerPort, bytes_of(kFake6), std::nullopt};
}

// A segment as a local program sends it: from the adapter's own address, which is also the
// listener's, port 40000, to a public address on port 443.
RawPacket from_application(int version, std::uint8_t flags) {
  RawPacket spec{.version = version,
                 .source = version == 4 ? kListener4 : kListener6,
                 .destination = version == 4 ? testing::v4(93, 184, 216, 34)
                                             : testing::v6({0x2606, 0x2800, 0, 0, 0, 0, 0, 1})};
  spec.source_port = 40000;
  spec.destination_port = 443;
  spec.tcp_flags = flags;
  return spec;
}

class SystemStackFamily : public ::testing::TestWithParam<int> {};

TEST_P(SystemStackFamily, RoutesAConnectionThroughTheListenerAndBack) {
  const int version = GetParam();
  SystemStack stack(plan4(), plan6());
  const RawPacket syn_spec = from_application(version, tcp_flag::syn);
  auto syn = build(syn_spec);
  // The SYN is rewritten in place, and out.info describes the rewritten header, so its source port
  // is the NAT port chosen for this flow.
  const auto out = stack.handle(syn, t0);
  ASSERT_EQ(out.verdict, Verdict::write_back);
  const auto& fake = version == 4 ? kFake4 : kFake6;
  const auto& listener = version == 4 ? kListener4 : kListener6;
  EXPECT_EQ(out.info.source, bytes_of(fake));
  EXPECT_EQ(out.info.destination, bytes_of(listener));
  EXPECT_EQ(out.info.destination_port, kListenerPort);
  // Addresses and ports changed, so the checksums must have been recomputed for the rewritten
  // segment to verify.
  EXPECT_TRUE(checksums_verify(syn, out.info.transport_offset, ip_protocol::tcp));
  const std::uint16_t nat_port = out.info.source_port;

  const auto family = version == 4 ? IpFamily::v4 : IpFamily::v6;
  // accepted() is keyed by family, fake address and NAT port, and gives back the program's
  // original source and destination.
  const auto accepted = stack.accepted(family, bytes_of(fake), nat_port);
  ASSERT_TRUE(accepted);
  // A local program connecting to the listener itself is not a mapped flow, whatever its port.
  EXPECT_FALSE(stack.accepted(family, bytes_of(listener), nat_port));
  EXPECT_EQ(accepted->destination.address, bytes_of(syn_spec.destination));
  EXPECT_EQ(accepted->destination.port, 443);
  EXPECT_EQ(accepted->source.port, 40000);
  // Mappings are per family: the same port under the other family's fake address finds nothing.
  EXPECT_FALSE(stack.accepted(family == IpFamily::v4 ? IpFamily::v6 : IpFamily::v4,
                              bytes_of(version == 4 ? kFake6 : kFake4), nat_port));

  // The listener's SYN-ACK goes back to the application as if from the original destination.
  RawPacket reply_spec{.version = version, .source = listener, .destination = fake};
  reply_spec.source_port = kListenerPort;
  reply_spec.destination_port = nat_port;
  reply_spec.tcp_flags = tcp_flag::syn | tcp_flag::ack;
  reply_spec.payload = {1, 2, 3};
  auto reply = build(reply_spec);
  const auto back = stack.handle(reply, t0);
  ASSERT_EQ(back.verdict, Verdict::write_back);
  EXPECT_EQ(back.info.source, bytes_of(syn_spec.destination));
  EXPECT_EQ(back.info.source_port, 443);
  EXPECT_EQ(back.info.destination, bytes_of(syn_spec.source));
  EXPECT_EQ(back.info.destination_port, 40000);
  // The reverse rewrite must also leave valid checksums, here over a segment carrying three
  // payload bytes.
  EXPECT_TRUE(checksums_verify(reply, back.info.transport_offset, ip_protocol::tcp));

  // Later segments of the same connection use the same port.
  auto ack = build(from_application(version, tcp_flag::ack));
  // An ACK with the original four-tuple is looked up in the table and is not given a new port.
  EXPECT_EQ(stack.handle(ack, t0).info.source_port, nat_port);
}

TEST_P(SystemStackFamily, ResetsSegmentsOfUnknownConnections) {
  SystemStack stack(plan4(), plan6());
  // No SYN was seen for this four-tuple, so the stack has no connection to map the segment to.
  RawPacket spec = from_application(GetParam(), tcp_flag::ack | tcp_flag::psh);
  spec.acknowledgement = 777;
  spec.payload = {1};
  auto packet = build(spec);
  const auto out = stack.handle(packet, t0);
  ASSERT_EQ(out.verdict, Verdict::reply);
  // The reset takes the offending segment's acknowledgement number as its sequence number, 777
  // here, and goes back to port 40000.
  const PacketInfo reset = std::get<PacketInfo>(parse_packet(out.reply));
  EXPECT_TRUE(reset.has(tcp_flag::rst));
  EXPECT_EQ(reset.sequence, 777u);
  EXPECT_EQ(reset.destination_port, 40000);

  // A RST for an unknown connection gets no answer, and neither segment leaves an entry in the
  // table.
  auto stray_reset = build(from_application(GetParam(), tcp_flag::rst));
  EXPECT_EQ(stack.handle(stray_reset, t0).verdict, Verdict::drop);
  EXPECT_EQ(stack.connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, SystemStackFamily, ::testing::Values(4, 6),
                         [](const auto& info) { return "ipv" + std::to_string(info.param); });

// first_port equal to last_port leaves exactly one NAT port, 3000. The first SYN takes it, and the
// second, from port 40001, finds none.
TEST(SystemStack, RefusesNewConnectionsWithAResetWhenThePortsRunOut) {
  NatTable::Limits limits;
  limits.first_port = 3000;
  limits.last_port = 3000;
  SystemStack stack(plan4(), std::nullopt, limits);
  auto first = build(from_application(4, tcp_flag::syn));
  ASSERT_EQ(stack.handle(first, t0).verdict, Verdict::write_back);
  RawPacket second_spec = from_application(4, tcp_flag::syn);
  second_spec.source_port = 40001;
  auto second = build(second_spec);
  const auto out = stack.handle(second, t0);
  ASSERT_EQ(out.verdict, Verdict::reply);
  const PacketInfo reset = std::get<PacketInfo>(parse_packet(out.reply));
  // The refusal carries RST and ACK and acknowledges the SYN's sequence number plus one, since a
  // SYN occupies one sequence number.
  EXPECT_EQ(reset.tcp_flags, tcp_flag::rst | tcp_flag::ack);
  EXPECT_EQ(reset.acknowledgement, second_spec.sequence + 1);
}

TEST(SystemStack, ForgetsClosedConnectionsSoTheirSegmentsAreReset) {
  SystemStack stack(plan4(), std::nullopt);
  auto syn = build(from_application(4, tcp_flag::syn));
  const std::uint16_t port = stack.handle(syn, t0).info.source_port;
  // The program's RST still reaches the listener; expire() at ten seconds then removes the closed
  // entry.
  auto rst = build(from_application(4, tcp_flag::rst | tcp_flag::ack));
  EXPECT_EQ(stack.handle(rst, t0 + 1s).verdict, Verdict::write_back)
      << "the RST reaches the listener";
  stack.expire(t0 + 10s);
  EXPECT_FALSE(stack.accepted(IpFamily::v4, bytes_of(kFake4), port));
  auto late = build(from_application(4, tcp_flag::ack));
  // Once the entry is forgotten, a further ACK counts as belonging to an unknown connection and is
  // answered with a reset.
  EXPECT_EQ(stack.handle(late, t0 + 11s).verdict, Verdict::reply);
}

// One case: a packet and the verdict handle() must give it.
struct Other {
  std::string name;
  RawPacket packet;
  Verdict verdict;
};

class SystemStackOtherTraffic : public ::testing::TestWithParam<Other> {};

TEST_P(SystemStackOtherTraffic, IsRelayedAnsweredOrDropped) {
  SystemStack stack(plan4(), std::nullopt);
  auto packet = build(GetParam().packet);
  const auto out = stack.handle(packet, t0);
  EXPECT_EQ(out.verdict, GetParam().verdict);
  // Checksums are checked only for write_back, the one verdict under which the packet itself is
  // sent on after rewriting.
  if (out.verdict == Verdict::write_back) {
    EXPECT_TRUE(checksums_verify(packet, out.info.transport_offset, out.info.protocol));
  }
}

// UDP to port 53 from the adapter's address; a four-byte destination makes it IPv4, anything else
// IPv6.
RawPacket udp_to(std::vector<std::uint8_t> destination) {
  const int version = destination.size() == 4 ? 4 : 6;
  RawPacket spec{.version = version,
                 .source = version == 4 ? kListener4 : kListener6,
                 .destination = std::move(destination),
                 .protocol = ip_protocol::udp};
  spec.destination_port = 53;
  spec.payload = {0, 1, 2};
  return spec;
}

// Only the unicast UDP case is relayed. 0x2000 in the IPv4 flags-and-fragment field is the
// more-fragments flag, and protocol 47 is GRE.
INSTANTIATE_TEST_SUITE_P(
    Packets, SystemStackOtherTraffic,
    ::testing::Values(
        Other{"unicast_udp_is_relayed", udp_to(testing::v4(1, 1, 1, 1)), Verdict::relay_udp},
        Other{"udp_to_prefix_broadcast", udp_to(testing::v4(172, 28, 199, 3)), Verdict::drop},
        Other{"udp_to_limited_broadcast", udp_to(testing::v4(255, 255, 255, 255)), Verdict::drop},
        Other{"udp_to_multicast", udp_to(testing::v4(224, 0, 0, 251)), Verdict::drop},
        Other{"udp_to_fake_client", udp_to(kFake4), Verdict::drop},
        Other{"ipv6_without_a_plan", udp_to(testing::v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})),
              Verdict::drop},
        Other{
            "ipv4_fragment",
            with(udp_to(testing::v4(1, 1, 1, 1)), [](auto& p) { p.ipv4_flags_fragment = 0x2000; }),
            Verdict::drop},
        Other{"echo_to_the_adapter_is_answered",
              with(udp_to(kListener4),
                   [](auto& p) {
                     // ICMP type 8 is an echo request; addressed to the adapter, it is turned into
                     // the answer in place.
                     p.protocol = ip_protocol::icmp;
                     p.icmp_type = 8;
                   }),
              Verdict::write_back},
        Other{"echo_elsewhere_is_dropped",
              with(udp_to(testing::v4(8, 8, 8, 8)),
                   [](auto& p) {
                     p.protocol = ip_protocol::icmp;
                     p.icmp_type = 8;
                   }),
              Verdict::drop},
        Other{"gre_is_dropped",
              with(udp_to(testing::v4(8, 8, 8, 8)), [](auto& p) { p.protocol = 47; }),
              Verdict::drop},
        Other{"tcp_to_fake_client_not_from_listener",
              with(udp_to(kFake4),
                   [](auto& p) {
                     // A SYN addressed to the fake client is not taken as a new outbound
                     // connection.
                     p.protocol = ip_protocol::tcp;
                     p.tcp_flags = tcp_flag::syn;
                   }),
              Verdict::drop}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace system_stack_test
}  // namespace zelmor::engine::tun
