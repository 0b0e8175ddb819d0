/*
 * Runs parse_packet over packets from the reference builder in packet_test_support. Accepted cases
 * check the protocol, transport offset, ports and payload length it reports. Refused cases, mostly
 * a valid packet with one byte patched or the buffer cut, check which ParseError comes back. tcp4
 * and tcp6 are the base specs, a 40-byte and a 60-byte SYN from port 40000 to 443, and `with`
 * applies one change to a copy.
 */
#include "tun/packet.hpp"

#include "packet_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zelmor::engine::tun {
namespace {

using testing::build;
using testing::RawPacket;
using testing::v4;
using testing::v6;
using testing::with;

RawPacket tcp4() {
  return {.version = 4, .source = v4(10, 0, 0, 2), .destination = v4(93, 184, 216, 34)};
}
RawPacket tcp6() {
  return {.version = 6,
          .source = v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1}),
          .destination = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x10})};
}
// An IPv6 extension header of `length` bytes, which must be a multiple of 8 and at least 8. Byte 1
// holds its length in 8-byte units beyond the first, so 8 gives 0, 16 gives 1 and 24 gives 2.
// build fills in byte 0.
std::vector<std::uint8_t> extension(std::size_t length) {
  std::vector<std::uint8_t> bytes(length, 0);
  bytes[1] = static_cast<std::uint8_t>(length / 8 - 1);
  return bytes;
}
// The 8-byte IPv6 fragment header, with offset_flags in bytes 2 and 3. The offset in 8-byte units
// sits in the top 13 bits and the more-fragments flag in bit 0, so 0 is an atomic fragment.
std::vector<std::uint8_t> fragment_header(std::uint16_t offset_flags) {
  std::vector<std::uint8_t> bytes(8, 0);
  bytes[2] = static_cast<std::uint8_t>(offset_flags >> 8);
  bytes[3] = static_cast<std::uint8_t>(offset_flags);
  return bytes;
}

struct Accepted {
  std::string name;
  std::vector<std::uint8_t> packet;
  std::uint8_t protocol;
  std::size_t transport_offset;
  std::uint16_t source_port;
  std::uint16_t destination_port;
  std::size_t payload_length;
};

class ParsesPacket : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParsesPacket, FindsTheTransportAfterEveryHeader) {
  const Accepted& c = GetParam();
  const ParseResult result = parse_packet(c.packet);
  const auto* info = std::get_if<PacketInfo>(&result);
  ASSERT_NE(info, nullptr) << "error " << static_cast<int>(std::get<ParseError>(result));
  EXPECT_EQ(info->protocol, c.protocol);
  EXPECT_EQ(info->transport_offset, c.transport_offset);
  EXPECT_EQ(info->source_port, c.source_port);
  EXPECT_EQ(info->destination_port, c.destination_port);
  EXPECT_EQ(info->payload_length, c.payload_length);
  // The payload must end at the length the IP header declares, not at the buffer end; the padding
  // case depends on this.
  EXPECT_EQ(info->payload_offset + info->payload_length, info->length);
}

// Transport offsets are 20 for a plain IPv4 header, 28 with 8 option bytes and 40 for IPv6. They
// are 64 after 8+16 or 24 extension bytes and 48 after the fragment header. For ICMP, the
// identifier written where source_port goes is reported as the source port. Protocol 47 gets no
// ports, and all 4 bytes after the IP header count as payload.
INSTANTIATE_TEST_SUITE_P(
    Packets, ParsesPacket,
    ::testing::Values(
        Accepted{"ipv4_tcp",
                 build(with(tcp4(),
                            [](auto& p) {
                              p.payload = {1, 2, 3};
                            })),
                 6, 20, 40000, 443, 3},
        Accepted{"ipv4_options_are_skipped",
                 build(with(tcp4(), [](auto& p) { p.ipv4_options = {1, 1, 1, 0, 1, 1, 1, 0}; })), 6,
                 28, 40000, 443, 0},
        Accepted{"tcp_options_are_skipped",
                 build(with(tcp4(),
                            [](auto& p) {
                              // Four option bytes make the TCP header 24 bytes, so only the 2
                              // bytes after it count as payload.
                              p.tcp_options = {2, 4, 5, 0xb4};
                              p.payload = {9, 9};
                            })),
                 6, 20, 40000, 443, 2},
        Accepted{"ipv4_udp",
                 build(with(tcp4(),
                            [](auto& p) {
                              p.protocol = 17;
                              p.destination_port = 53;
                              p.payload.assign(29, 7);
                            })),
                 17, 20, 40000, 53, 29},
        Accepted{"ipv4_padding_after_the_packet_is_ignored",
                 [] {
                   auto bytes = build(tcp4());
                   // Six bytes past the IPv4 total length must be ignored, which leaves a payload
                   // of 0.
                   bytes.resize(bytes.size() + 6, 0xee);
                   return bytes;
                 }(),
                 6, 20, 40000, 443, 0},
        Accepted{"ipv6_tcp", build(tcp6()), 6, 40, 40000, 443, 0},
        Accepted{"ipv6_udp_after_hop_by_hop_and_destination_options",
                 build(with(tcp6(),
                            [](auto& p) {
                              p.protocol = 17;
                              p.payload = {1};
                              p.extensions = {{0, extension(8)}, {60, extension(16)}};
                            })),
                 17, 64, 40000, 443, 1},
        Accepted{"ipv6_routing_header",
                 build(with(tcp6(),
                            [](auto& p) {
                              p.extensions = {{43, extension(24)}};
                            })),
                 6, 64, 40000, 443, 0},
        Accepted{"ipv6_atomic_fragment_is_a_whole_packet",
                 build(with(tcp6(),
                            [](auto& p) {
                              // Offset 0 with no more-fragments flag is a whole packet, so it
                              // parses like one without the header.
                              p.extensions = {{44, fragment_header(0)}};
                            })),
                 6, 48, 40000, 443, 0},
        Accepted{"ipv6_icmp_echo",
                 build(with(tcp6(),
                            [](auto& p) {
                              p.protocol = 58;
                              p.icmp_type = 128;
                              p.source_port = 77;
                            })),
                 58, 40, 77, 0, 0},
        Accepted{"other_protocols_parse_with_ip_fields_only",
                 build(with(tcp4(),
                            [](auto& p) {
                              p.protocol = 47;
                              p.payload = {1, 2, 3, 4};
                            })),
                 47, 20, 0, 0, 4}),
    [](const auto& info) { return info.param.name; });

struct Refused {
  std::string name;
  std::vector<std::uint8_t> packet;
  ParseError error;
};

class RefusesPacket : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusesPacket, WithTheRightReason) {
  const ParseResult result = parse_packet(GetParam().packet);
  ASSERT_TRUE(std::holds_alternative<ParseError>(result));
  EXPECT_EQ(std::get<ParseError>(result), GetParam().error);
}

// bytes.at() throws on an index past the end, so a case with a wrong offset fails loudly.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Offsets in the 40-byte tcp4 packet: byte 0 holds version and header length, and 0x44 means a
// 16-byte header. Byte 3 is the low byte of the total length, and 12 is below the 20-byte header.
// Byte 32 is the TCP data offset: 0x40 means 16 bytes, and 0xf0 means 60, more than the 20
// present. In the UDP variant byte 25 is the low byte of the UDP length: 4 is below 8, and 40 is
// beyond the 8 bytes there.
INSTANTIATE_TEST_SUITE_P(
    Packets, RefusesPacket,
    ::testing::Values(
        Refused{"empty", {}, ParseError::truncated},
        Refused{"version_5", patched(build(tcp4()), 0, 0x55), ParseError::bad_version},
        Refused{"ipv4_shorter_than_its_header", cut(build(tcp4()), 19), ParseError::truncated},
        Refused{"ipv4_header_length_below_20", patched(build(tcp4()), 0, 0x44),
                ParseError::bad_header},
        Refused{"ipv4_total_length_beyond_buffer", cut(build(tcp4()), 39), ParseError::truncated},
        Refused{"ipv4_total_length_below_header", patched(build(tcp4()), 3, 12),
                ParseError::bad_header},
        Refused{"ipv4_first_fragment",
                build(with(tcp4(), [](auto& p) { p.ipv4_flags_fragment = 0x2000; })),
                ParseError::fragment},
        Refused{"ipv4_later_fragment",
                build(with(tcp4(), [](auto& p) { p.ipv4_flags_fragment = 0x0010; })),
                ParseError::fragment},
        Refused{"tcp_data_offset_below_5", patched(build(tcp4()), 32, 0x40),
                ParseError::bad_header},
        Refused{"tcp_data_offset_beyond_packet", patched(build(tcp4()), 32, 0xf0),
                ParseError::truncated},
        Refused{"udp_length_below_8",
                patched(build(with(tcp4(), [](auto& p) { p.protocol = 17; })), 25, 4),
                ParseError::bad_header},
        Refused{"udp_length_beyond_packet",
                patched(build(with(tcp4(), [](auto& p) { p.protocol = 17; })), 25, 40),
                ParseError::truncated},
        Refused{"ipv6_payload_length_beyond_buffer", cut(build(tcp6()), 59), ParseError::truncated},
        Refused{"ipv6_fragment_with_offset",
                build(with(tcp6(),
                           [](auto& p) {
                             // 0x0008 is offset 1 with no more-fragments flag. The next case,
                             // 0x0001, is offset 0 with more fragments to come. Both must be
                             // refused as fragments.
                             p.extensions = {{44, fragment_header(0x0008)}};
                           })),
                ParseError::fragment},
        Refused{"ipv6_first_fragment",
                build(with(tcp6(),
                           [](auto& p) {
                             p.extensions = {{44, fragment_header(0x0001)}};
                           })),
                ParseError::fragment},
        Refused{"ipv6_esp_is_not_walked",
                build(with(tcp6(),
                           [](auto& p) {
                             // Code 50 (ESP) is refused as unsupported rather than walked as an
                             // extension header.
                             p.extensions = {{50, extension(8)}};
                           })),
                ParseError::unsupported},
        Refused{"ipv6_extension_longer_than_packet",
                patched(build(with(tcp6(),
                                   [](auto& p) {
                                     // Byte 41 is this header's length byte. A value of 9 claims
                                     // (9 + 1) × 8 = 80 bytes, far past the 8 header bytes and 20
                                     // TCP bytes that follow.
                                     p.extensions = {{60, extension(8)}};
                                   })),
                        41, 9),
                ParseError::truncated},
        Refused{"ipv6_endless_chain",
                build(with(tcp6(),
                           [](auto& p) {
                             // Nine complete 8-byte destination options headers must be refused as
                             // unsupported, while the two-header chain among the accepted cases
                             // parses.
                             for (int i = 0; i < 9; ++i) {
                               p.extensions.push_back({60, extension(8)});
                             }
                           })),
                ParseError::unsupported}),
    [](const auto& info) { return info.param.name; });

// Flags 0x18 set ACK and PSH but not SYN. IPv4 addresses come back as 16-byte IpBytes, with zeros
// after the four address bytes.
TEST(ParsePacket, ReadsAddressesAndTcpFields) {
  const auto packet = build(with(tcp4(), [](auto& p) {
    p.tcp_flags = 0x18;
    p.sequence = 0xdeadbeef;
    p.acknowledgement = 0x01020304;
  }));
  const PacketInfo info = std::get<PacketInfo>(parse_packet(packet));
  EXPECT_EQ(info.family, IpFamily::v4);
  EXPECT_EQ(info.source, (IpBytes{10, 0, 0, 2}));
  EXPECT_EQ(info.destination, (IpBytes{93, 184, 216, 34}));
  EXPECT_EQ(info.sequence, 0xdeadbeefu);
  EXPECT_EQ(info.acknowledgement, 0x01020304u);
  EXPECT_TRUE(info.has(tcp_flag::ack));
  EXPECT_TRUE(info.has(tcp_flag::psh));
  EXPECT_FALSE(info.has(tcp_flag::syn));
}

}  // namespace
}  // namespace zelmor::engine::tun
