/*
 * Checks the TUN packet builders by building a packet from a RawPacket spec, handing it to a
 * builder, and parsing the result back with parse_packet. TCP resets, UDP packets, ICMP
 * port-unreachable replies and in-place echo replies are each checked in IPv4 and IPv6 for swapped
 * endpoints, expected header fields and checksums that verify. Inputs that must not be answered, a
 * reset or an ICMP error, must give an empty result. A reply handed back to make_echo_reply must
 * be left untouched.
 */
#include "tun/packet_builder.hpp"

#include "packet_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmor::engine::tun {
namespace {

using testing::build;
using testing::checksums_verify;
using testing::RawPacket;

// Records a failure when parsing does not give a PacketInfo, but still returns a default one so
// the caller's later expectations run instead of std::get throwing.
PacketInfo parsed(std::span<const std::uint8_t> packet) {
  const ParseResult result = parse_packet(packet);
  EXPECT_TRUE(std::holds_alternative<PacketInfo>(result));
  return std::holds_alternative<PacketInfo>(result) ? std::get<PacketInfo>(result) : PacketInfo{};
}

using testing::bytes_of;

// TCP segment spec between fixed addresses of the chosen family, with the given flags, sequence
// and acknowledgement, and a payload of the given number of bytes. Other tests reuse it for its
// endpoints and change the protocol.
RawPacket segment(int version, std::uint8_t flags, std::uint32_t sequence,
                  std::uint32_t acknowledgement, std::size_t payload) {
  RawPacket spec{.version = version,
                 .source = version == 4 ? testing::v4(172, 28, 199, 1)
                                        : testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1}),
                 .destination = version == 4 ? testing::v4(203, 0, 113, 7)
                                             : testing::v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7})};
  spec.tcp_flags = flags;
  spec.sequence = sequence;
  spec.acknowledgement = acknowledgement;
  spec.payload.assign(payload, 0x61);
  return spec;
}

struct ResetCase {
  std::string name;
  RawPacket refused;
  std::uint8_t flags;
  std::uint32_t sequence;
  std::uint32_t acknowledgement;
};

class TcpReset : public ::testing::TestWithParam<ResetCase> {};

// The reset must reverse addresses and ports, carry no payload and pass the checksum check. Its
// flags, sequence and acknowledgement come from the case table.
TEST_P(TcpReset, FollowsTheRulesForResettingASegment) {
  const ResetCase& c = GetParam();
  const auto original = build(c.refused);
  const PacketInfo info = parsed(original);
  const auto reset = build_tcp_reset(info);
  ASSERT_FALSE(reset.empty());
  const PacketInfo answer = parsed(reset);
  EXPECT_EQ(answer.source, info.destination);
  EXPECT_EQ(answer.destination, info.source);
  EXPECT_EQ(answer.source_port, info.destination_port);
  EXPECT_EQ(answer.destination_port, info.source_port);
  EXPECT_EQ(answer.tcp_flags, c.flags);
  EXPECT_EQ(answer.sequence, c.sequence);
  EXPECT_EQ(answer.acknowledgement, c.acknowledgement);
  EXPECT_EQ(answer.payload_length, 0u);
  EXPECT_TRUE(checksums_verify(reset, answer.transport_offset, ip_protocol::tcp));
}

constexpr std::uint8_t kSyn = tcp_flag::syn, kAck = tcp_flag::ack, kFin = tcp_flag::fin,
                       kPsh = tcp_flag::psh, kRst = tcp_flag::rst;

// A segment without ACK gets RST|ACK with sequence 0 and an acknowledgement of its sequence plus
// payload length, plus one each for SYN and FIN: 7 + 3 + 1 + 1 = 12, and 0xffffffff + 1 wraps to
// 0. A segment with ACK gets a bare RST whose sequence is its acknowledgement, 9000 or 80.
INSTANTIATE_TEST_SUITE_P(
    Segments, TcpReset,
    ::testing::Values(
        ResetCase{"syn_is_acknowledged", segment(4, kSyn, 1000, 0, 0), kRst | kAck, 0, 1001},
        ResetCase{"syn_fin_with_data_counts_all", segment(4, kSyn | kFin, 7, 0, 3), kRst | kAck, 0,
                  12},
        ResetCase{"sequence_wraps", segment(6, kSyn, 0xffffffff, 0, 0), kRst | kAck, 0, 0},
        ResetCase{"ack_segment_takes_its_ack_as_sequence", segment(4, kAck | kPsh, 5, 9000, 10),
                  kRst, 9000, 0},
        ResetCase{"ipv6_fin_ack", segment(6, kFin | kAck, 70, 80, 0), kRst, 80, 0}),
    [](const auto& info) { return info.param.name; });

// A reset, with or without ACK, must yield an empty result, so resets never trigger further
// resets.
TEST(TcpReset, NeverAnswersAReset) {
  for (std::uint8_t flags : {kRst, static_cast<std::uint8_t>(kRst | kAck)}) {
    const auto original = build(segment(4, flags, 1, 2, 0));
    EXPECT_TRUE(build_tcp_reset(parsed(original)).empty()) << int(flags);
  }
}

// Built as a reply, from the original destination on port 53 back to the source on port 40000.
// Byte 8 of an IPv4 header is the TTL and byte 7 of an IPv6 header the hop limit; both must equal
// kDefaultHopLimit.
TEST(UdpPacket, CarriesThePayloadWithAValidChecksumInBothFamilies) {
  const std::vector<std::uint8_t> payload{0x12, 0x34, 0x56};
  for (int version : {4, 6}) {
    const RawPacket endpoints = segment(version, 0, 0, 0, 0);
    const IpFamily family = version == 4 ? IpFamily::v4 : IpFamily::v6;
    const auto packet = build_udp_packet(family, bytes_of(endpoints.destination), 53,
                                         bytes_of(endpoints.source), 40000, payload);
    const PacketInfo info = parsed(packet);
    EXPECT_EQ(info.protocol, ip_protocol::udp);
    EXPECT_EQ(info.source, bytes_of(endpoints.destination));
    EXPECT_EQ(info.destination_port, 40000);
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + info.payload_offset, packet.end()),
              payload);
    EXPECT_TRUE(checksums_verify(packet, info.transport_offset, ip_protocol::udp)) << version;
    EXPECT_EQ(packet[version == 4 ? 8 : 7], kDefaultHopLimit);
  }
}

struct UnreachableCase {
  std::string name;
  int version;
  std::size_t payload;
  std::size_t reply_size;
};

class PortUnreachable : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(PortUnreachable, QuotesTheDatagramWithinTheMinimumMtu) {
  const UnreachableCase& c = GetParam();
  RawPacket spec = segment(c.version, 0, 0, 0, c.payload);
  spec.protocol = ip_protocol::udp;
  const auto original = build(spec);
  const PacketInfo info = parsed(original);
  const auto reply = build_port_unreachable(original, info);
  ASSERT_EQ(reply.size(), c.reply_size);
  const PacketInfo answer = parsed(reply);
  const bool v4 = c.version == 4;
  EXPECT_EQ(answer.protocol, v4 ? ip_protocol::icmp : ip_protocol::icmpv6);
  // Type 3 code 3 in ICMP and type 1 code 4 in ICMPv6 are each family's port-unreachable message.
  EXPECT_EQ(answer.icmp_type, v4 ? 3 : 1);
  EXPECT_EQ(answer.icmp_code, v4 ? 3 : 4);
  EXPECT_EQ(answer.source, info.destination);
  EXPECT_EQ(answer.destination, info.source);
  // Whatever follows the IP header and the 8-byte ICMP header is the quote, and it must match the
  // start of the original datagram.
  const std::size_t quoted = reply.size() - answer.transport_offset - 8;
  EXPECT_TRUE(
      std::equal(reply.end() - static_cast<std::ptrdiff_t>(quoted), reply.end(), original.begin()));
  EXPECT_TRUE(checksums_verify(reply, answer.transport_offset, answer.protocol));
}

// Small datagrams are quoted whole: IPv4 20 + 8 + 38 = 66, where 38 = 20 + 8 + 10, and IPv6 40 + 8
// + 58 = 106. Large ones are cut so the reply is exactly 576 bytes for IPv4 and 1280 for IPv6.
INSTANTIATE_TEST_SUITE_P(Datagrams, PortUnreachable,
                         ::testing::Values(UnreachableCase{"ipv4_small", 4, 10, 20 + 8 + 38},
                                           UnreachableCase{"ipv4_large_is_cut", 4, 1200, 576},
                                           UnreachableCase{"ipv6_small", 6, 10, 40 + 8 + 58},
                                           UnreachableCase{"ipv6_large_is_cut", 6, 1400, 1280}),
                         [](const auto& info) { return info.param.name; });

// An incoming ICMP destination-unreachable must not be answered with another error, so the builder
// returns an empty reply.
TEST(PortUnreachable, NeverAnswersAnIcmpMessage) {
  for (int version : {4, 6}) {
    RawPacket spec = segment(version, 0, 0, 0, 4);
    spec.protocol = version == 4 ? ip_protocol::icmp : ip_protocol::icmpv6;
    spec.icmp_type = version == 4 ? 3 : 1;
    const auto original = build(spec);
    EXPECT_TRUE(build_port_unreachable(original, parsed(original)).empty()) << version;
  }
}

// Echo requests (type 8, or 128 in ICMPv6) become replies (0 or 129) by rewriting the same buffer.
// The endpoints swap, the 16-byte payload stays, and the checksums must verify afterwards.
TEST(EchoReply, AnswersRequestsInPlaceAndLeavesOtherMessagesAlone) {
  for (int version : {4, 6}) {
    const bool v4 = version == 4;
    RawPacket spec = segment(version, 0, 0, 0, 16);
    spec.protocol = v4 ? ip_protocol::icmp : ip_protocol::icmpv6;
    spec.icmp_type = v4 ? 8 : 128;
    auto packet = build(spec);
    const PacketInfo request = parsed(packet);
    ASSERT_TRUE(make_echo_reply(packet, request));
    const PacketInfo reply = parsed(packet);
    EXPECT_EQ(reply.icmp_type, v4 ? 0 : 129);
    EXPECT_EQ(reply.source, request.destination);
    EXPECT_EQ(reply.destination, request.source);
    EXPECT_EQ(reply.payload_length, 16u);
    EXPECT_TRUE(checksums_verify(packet, reply.transport_offset, reply.protocol)) << version;

    // A reply is not answered again.
    const auto before = packet;
    // Handing the reply back must return false and leave every byte of the buffer unchanged.
    EXPECT_FALSE(make_echo_reply(packet, reply));
    EXPECT_EQ(packet, before);
  }
}

}  // namespace
}  // namespace zelmor::engine::tun
