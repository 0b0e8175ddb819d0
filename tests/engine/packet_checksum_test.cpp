/*
 * Checks the engine's checksum and endpoint-rewrite code against the independent builders and RFC
 * 1071 reference in packet_test_support. Full checksums are compared on a worked example and on
 * random buffers, and incremental updates on two-word buffers. rewrite_endpoints is checked by
 * rebuilding the packet from scratch with the new endpoints. Each rewrite test parses the built
 * packet first and hands that PacketInfo to rewrite_endpoints, which edits the packet in place.
 */
#include "tun/checksum.hpp"
#include "tun/packet.hpp"
#include "tun/packet_rewrite.hpp"

#include "packet_test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zelmor::engine::tun {
namespace {

using testing::build;
using testing::checksums_verify;
using testing::RawPacket;
using testing::reference_checksum;

TEST(InternetChecksum, MatchesTheWorkedExampleOfRfc1071) {
  // The sum of 0001 f203 f4f5 f6f7 is ddf2; the checksum is its complement.
  const std::vector<std::uint8_t> data{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(internet_checksum(data), 0x220d);
}

TEST(InternetChecksum, AgreesWithTheReferenceOnOddLengthsAndLongRuns) {
  std::mt19937 random(7);
  // The fixed seed gives the same bytes on every run. Odd sizes need the last byte padded with a
  // zero low byte. 65535 is the largest length an IPv4 total length field can state.
  for (std::size_t size : {0u, 1u, 2u, 3u, 63u, 1279u, 1280u, 65535u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(internet_checksum(data), reference_checksum(data)) << "size " << size;
  }
  // All 0xff bytes give 32767 words of 0xffff plus a final 0xff00. The sum folds to 0xff00, so
  // both must return 0x00ff however many carries the run produces.
  const std::vector<std::uint8_t> ones(65535, 0xff);
  EXPECT_EQ(internet_checksum(ones), reference_checksum(ones));
}

// One case on a two-word buffer: rest_sum stands for everything the update does not see, while the
// other word changes from old_word to new_word.
struct WordChange {
  std::uint16_t rest_sum;  // one's complement sum of the other words
  std::uint16_t old_word;
  std::uint16_t new_word;
};

class IncrementalUpdate : public ::testing::TestWithParam<WordChange> {};

TEST_P(IncrementalUpdate, EqualsRecomputation) {
  const auto [rest, old_word, new_word] = GetParam();
  auto checksum_of = [rest](std::uint16_t word) {
    const std::vector<std::uint8_t> data{
        static_cast<std::uint8_t>(rest >> 8), static_cast<std::uint8_t>(rest),
        static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    return reference_checksum(data);
  };
  // checksum_update sees only the old checksum and the two words, never rest, yet must match the
  // recomputed value.
  EXPECT_EQ(checksum_update(checksum_of(old_word), old_word, new_word), checksum_of(new_word));
}

// For the RFC 1624 case the old checksum is ~(0xcd7a + 0x5555, folded to 0x22d0) = 0xdd2f, and the
// new one is ~0xffff = 0x0000, so the update must give 0x0000 and not 0xffff. The other cases swap
// 0x0000 and 0xffff, which are both one's complement zero. They also force end-around carries such
// as 0x8000 + 0x8000, and one keeps the word unchanged.
INSTANTIATE_TEST_SUITE_P(
    Words, IncrementalUpdate,
    ::testing::Values(WordChange{0xcd7a, 0x5555, 0x3285},  // RFC 1624's example
                      WordChange{0x0001, 0x0000, 0xffff}, WordChange{0x0002, 0xffff, 0x0000},
                      WordChange{0xffff, 0x1234, 0x1234}, WordChange{0x0001, 0xfffe, 0x0000},
                      WordChange{0x8000, 0x8000, 0x7fff}, WordChange{0x1111, 0x0001, 0xfffe}));

struct Rewrite {
  std::string name;
  RawPacket packet;
  Endpoint source;
  Endpoint destination;
};

class RewriteEndpoints : public ::testing::TestWithParam<Rewrite> {};

using testing::bytes_of;

TEST_P(RewriteEndpoints, LeavesChecksumsEqualToAFullRecomputation) {
  const Rewrite& c = GetParam();
  auto packet = build(c.packet);
  PacketInfo info = std::get<PacketInfo>(parse_packet(packet));
  rewrite_endpoints(packet, info, c.source, c.destination);

  // The same packet built from scratch with the new endpoints is the reference.
  RawPacket expected_spec = c.packet;
  // Endpoint addresses are 16 bytes, with zeros after an IPv4 address, so only the first 4 go into
  // an IPv4 spec.
  const std::size_t size = c.packet.version == 4 ? 4 : 16;
  expected_spec.source.assign(c.source.address.begin(), c.source.address.begin() + size);
  expected_spec.destination.assign(c.destination.address.begin(),
                                   c.destination.address.begin() + size);
  expected_spec.source_port = c.source.port;
  expected_spec.destination_port = c.destination.port;
  // build computes every checksum from scratch, so equality checks the IPv4 header checksum and
  // the transport checksum as well as the addresses and ports. For the UDP case without a checksum
  // the spec keeps udp_zero_checksum, so that field must still be 0 after the rewrite.
  EXPECT_EQ(packet, build(expected_spec));

  // Every case changes the source address, so reparsed.source equals info.source only if
  // rewrite_endpoints also updated info to the new endpoints.
  const PacketInfo reparsed = std::get<PacketInfo>(parse_packet(packet));
  EXPECT_EQ(reparsed.source, info.source);
  EXPECT_EQ(reparsed.destination_port, c.destination.port);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RewriteEndpoints,
    ::testing::Values(
        Rewrite{"ipv4_tcp_syn",
                {.source = testing::v4(172, 28, 199, 1), .destination = testing::v4(1, 1, 1, 1)},
                {bytes_of(testing::v4(172, 28, 199, 2)), 1024},
                {bytes_of(testing::v4(172, 28, 199, 1)), 38211}},
        Rewrite{"ipv4_tcp_with_payload_and_options",
                {.source = testing::v4(172, 28, 199, 1),
                 .destination = testing::v4(255, 255, 0, 1),
                 .ipv4_options = {1, 1, 1, 0},
                 .destination_port = 65535,
                 .tcp_flags = 0x18,
                 .payload = {0xff, 0xff, 0xff, 0, 1, 2, 3}},
                {bytes_of(testing::v4(172, 28, 199, 2)), 65535},
                {bytes_of(testing::v4(172, 28, 199, 1)), 1}},
        Rewrite{"ipv6_tcp",
                {.version = 6,
                 .source = testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1}),
                 .destination = testing::v6({0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111}),
                 .payload = {1, 2, 3}},
                {bytes_of(testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 2})), 40001},
                {bytes_of(testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1})), 41000}},
        Rewrite{"ipv6_tcp_after_extension_header",
                {.version = 6,
                 .source = testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1}),
                 .destination = testing::v6({0xffff, 0xffff, 0, 0, 0, 0, 0, 1}),
                 .extensions = {{60, {0, 0, 1, 4, 0, 0, 0, 0}}}},
                {bytes_of(testing::v6({0, 0, 0, 0, 0, 0, 0, 2})), 2},
                {bytes_of(testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1})), 3}},
        Rewrite{"ipv4_udp",
                {.source = testing::v4(172, 28, 199, 1),
                 .destination = testing::v4(8, 8, 8, 8),
                 .protocol = 17,
                 .payload = {1, 2, 3, 4, 5}},
                {bytes_of(testing::v4(8, 8, 8, 8)), 53},
                {bytes_of(testing::v4(172, 28, 199, 1)), 40000}},
        Rewrite{"ipv4_udp_without_checksum_stays_without",
                {.source = testing::v4(10, 0, 0, 1),
                 .destination = testing::v4(10, 0, 0, 9),
                 .protocol = 17,
                 .payload = {1},
                 .udp_zero_checksum = true},
                {bytes_of(testing::v4(10, 0, 0, 9)), 5},
                {bytes_of(testing::v4(10, 0, 0, 1)), 6}}),
    [](const auto& info) { return info.param.name; });

// With checksum offload the field carries only the folded pseudo-header sum; after a rewrite it
// must carry the new pseudo-header's sum, whatever the ports became.
TEST(RewriteEndpoints, MovesAPartialChecksumWithTheAddressesOnly) {
  for (int version : {4, 6}) {
    const auto address = [version](std::uint8_t last) {
      return version == 4 ? testing::v4(172, 28, 199, last)
                          : testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, last});
    };
    RawPacket spec{.version = version, .source = address(1), .destination = address(200)};
    spec.payload.assign(3000, 0x5a);  // a large segment, as offload hands them over
    auto packet = build(spec);
    PacketInfo info = std::get<PacketInfo>(parse_packet(packet));
    // The pseudo-header sum before complementing: reference_checksum returns the complement, and ~
    // undoes it.
    auto partial_sum = [&](const std::vector<std::uint8_t>& from,
                           const std::vector<std::uint8_t>& to) {
      return static_cast<std::uint16_t>(~reference_checksum(
          testing::pseudo_header(version, from, to, ip_protocol::tcp, info.transport_length())));
    };
    // Byte 16 of the TCP header is its checksum field. The full value that build wrote there is
    // replaced with the partial one an offloaded segment carries.
    write16(packet, info.transport_offset + 16, partial_sum(spec.source, spec.destination));

    rewrite_endpoints(packet, info, {bytes_of(address(2)), 1024}, {bytes_of(address(1)), 40000},
                      ChecksumForm::partial);
    // The source port went from 40000 to 1024 and the destination port to 40000, yet the expected
    // field depends only on the new addresses. The rewrite must therefore not fold the port
    // changes into a partial field.
    EXPECT_EQ(read16(packet, info.transport_offset + 16), partial_sum(address(2), address(1)))
        << "IPv" << version;
    EXPECT_EQ(read16(packet, info.transport_offset), 1024);
    // The header has no options. Its 20 bytes sum to 0xffff, and the reference returns 0, only
    // when the IPv4 header checksum was updated for the new addresses.
    if (version == 4) {
      EXPECT_EQ(reference_checksum(std::span(packet).first(20)), 0) << "IPv4 header checksum";
    }
  }
}

// Rounds alternate IPv4 on even numbers and IPv6 on odd ones. Rounds divisible by three use UDP
// and the rest use TCP. Payloads of 0 to 63 bytes give odd lengths.
TEST(RewriteEndpoints, KeepsChecksumsValidOverManyRandomPackets) {
  std::mt19937 random(1624);
  auto address = [&random](int version) {
    std::vector<std::uint8_t> out(version == 4 ? 4 : 16);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
    return out;
  };
  for (int round = 0; round < 500; ++round) {
    const int version = round % 2 ? 6 : 4;
    RawPacket spec{.version = version, .source = address(version), .destination = address(version)};
    spec.protocol = round % 3 ? 6 : 17;
    spec.source_port = static_cast<std::uint16_t>(random());
    spec.destination_port = static_cast<std::uint16_t>(random());
    spec.payload.resize(random() % 64);
    for (auto& byte : spec.payload) byte = static_cast<std::uint8_t>(random());
    auto packet = build(spec);
    PacketInfo info = std::get<PacketInfo>(parse_packet(packet));
    Endpoint source{{}, static_cast<std::uint16_t>(random())};
    Endpoint destination{{}, static_cast<std::uint16_t>(random())};
    const auto new_source = address(version);
    const auto new_destination = address(version);
    std::copy(new_source.begin(), new_source.end(), source.address.begin());
    std::copy(new_destination.begin(), new_destination.end(), destination.address.begin());
    rewrite_endpoints(packet, info, source, destination);
    // checksums_verify rereads the rewritten addresses from the packet, so it checks the new
    // checksums against the new endpoints. ASSERT stops at the first failing round and prints its
    // number.
    ASSERT_TRUE(checksums_verify(packet, info.transport_offset, spec.protocol))
        << "round " << round;
  }
}

}  // namespace
}  // namespace zelmor::engine::tun
