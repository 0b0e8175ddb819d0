// Packets from an adapter with segmentation and checksum offload: large TCP segments whose
// checksum holds only the pseudo-header's sum, translated by the system stack, then finished
// and cut the way the kernel does it, and compared with packets built from scratch.
#include "tun/checksum.hpp"
#include "tun/offload_header.hpp"
#include "tun/system_stack.hpp"

#include "packet_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmor::engine::tun {
namespace offload_test {
namespace {

using testing::build;
using testing::bytes_of;
using testing::checksums_verify;
using testing::RawPacket;
using testing::reference_checksum;
using Verdict = SystemStack::Verdict;
using namespace std::chrono_literals;

const auto kListener4 = testing::v4(172, 28, 199, 1);
const auto kFake4 = testing::v4(172, 28, 199, 2);
const auto kFar4 = testing::v4(93, 184, 216, 34);
const auto kListener6 = testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1});
const auto kFake6 = testing::v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 2});
const auto kFar6 = testing::v6({0x2606, 0x2800, 0, 0, 0, 0, 0, 1});
constexpr std::uint16_t kListenerPort = 5555;
constexpr std::uint16_t kApplicationPort = 40000;
constexpr std::uint16_t kFarPort = 443;
const auto t0 = SystemStack::Clock::time_point{} + 1000h;

SystemStack make_stack() {
  return SystemStack(
      SystemStack::FamilyPlan{bytes_of(kListener4), kListenerPort, bytes_of(kFake4), {}},
      SystemStack::FamilyPlan{bytes_of(kListener6), kListenerPort, bytes_of(kFake6), {}});
}

std::size_t transport_offset_of(const std::vector<std::uint8_t>& packet) {
  return std::get<PacketInfo>(parse_packet(packet)).transport_offset;
}

std::uint16_t get16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

std::uint16_t fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// What the kernel leaves in the checksum field of a packet it hands over with the checksum to
// finish: the folded, uncomplemented sum of the pseudo-header (addresses, protocol, length).
std::uint16_t partial_sum(const RawPacket& spec, std::size_t transport_length) {
  if (spec.protocol == ip_protocol::icmp) return 0;  // ICMPv4 has no pseudo-header
  return static_cast<std::uint16_t>(~reference_checksum(testing::pseudo_header(
      spec.version, spec.source, spec.destination, spec.protocol, transport_length)));
}

// `spec` built, its transport checksum turned partial, with the header the kernel would give.
std::vector<std::uint8_t> partial_packet(const RawPacket& spec, OffloadHeader& header,
                                         std::uint16_t gso_size) {
  auto packet = build(spec);
  const std::size_t at = transport_offset_of(packet);
  const std::size_t field = at + testing::checksum_offset(spec.protocol);
  testing::put16(packet, field, partial_sum(spec, packet.size() - at));
  header.flags = OffloadHeader::kNeedsChecksum;
  header.checksum_start = static_cast<std::uint16_t>(at);
  header.checksum_offset = static_cast<std::uint16_t>(testing::checksum_offset(spec.protocol));
  if (gso_size) {
    header.gso_type = spec.version == 4 ? OffloadHeader::kGsoTcpV4 : OffloadHeader::kGsoTcpV6;
    header.gso_size = gso_size;
    header.header_length = static_cast<std::uint16_t>(at + 20 + spec.tcp_options.size());
  }
  return packet;
}

// The kernel's side of a written packet, done independently of the engine: a segment with
// gso_size set is cut into pieces of that much payload (the IP lengths, IPv4 identification and
// header checksum, the sequence number and the flags per piece; the pseudo-header sum moved
// from the whole length to the piece's), then each partial checksum is finished by summing
// from csum_start to the end and storing the complement, zero as 0xffff.
std::vector<std::vector<std::uint8_t>> kernel_output(const std::vector<std::uint8_t>& packet,
                                                     const OffloadHeader& header) {
  const int version = packet[0] >> 4;
  const std::size_t at = header.checksum_start;
  std::vector<std::vector<std::uint8_t>> pieces;
  if (!header.segmented()) {
    pieces.push_back(packet);
  } else {
    const std::size_t tcp_header = static_cast<std::size_t>(packet[at + 12] >> 4) * 4;
    const std::size_t headers = at + tcp_header;
    const std::size_t payload = packet.size() - headers;
    const std::uint16_t whole_length = static_cast<std::uint16_t>(packet.size() - at);
    for (std::size_t from = 0, index = 0; from < payload || index == 0;
         from += header.gso_size, ++index) {
      const std::size_t take = std::min<std::size_t>(header.gso_size, payload - from);
      std::vector<std::uint8_t> piece(packet.begin(),
                                      packet.begin() + static_cast<std::ptrdiff_t>(headers));
      piece.insert(piece.end(), packet.begin() + static_cast<std::ptrdiff_t>(headers + from),
                   packet.begin() + static_cast<std::ptrdiff_t>(headers + from + take));
      const bool last = from + take >= payload;
      if (version == 4) {
        testing::put16(piece, 2, static_cast<std::uint16_t>(piece.size()));
        testing::put16(piece, 4, static_cast<std::uint16_t>(get16(packet, 4) + index));
        testing::put16(piece, 10, 0);
        testing::put16(piece, 10, reference_checksum(std::span(piece).first(at)));
      } else {
        testing::put16(piece, 4, static_cast<std::uint16_t>(piece.size() - 40));
      }
      testing::put32(piece, at + 4,
                     (std::uint32_t{get16(packet, at + 4)} << 16 | get16(packet, at + 6)) +
                         static_cast<std::uint32_t>(from));
      if (!last) piece[at + 13] &= static_cast<std::uint8_t>(~(tcp_flag::fin | tcp_flag::psh));
      if (index > 0) piece[at + 13] &= 0x7f;  // CWR only on the first piece
      const std::uint16_t piece_length = static_cast<std::uint16_t>(piece.size() - at);
      const std::uint16_t moved = fold(std::uint64_t{get16(packet, at + 16)} +
                                       static_cast<std::uint16_t>(~whole_length) + piece_length);
      testing::put16(piece, at + 16, moved);
      pieces.push_back(std::move(piece));
      if (last) break;
    }
  }
  if (header.needs_checksum()) {
    for (auto& piece : pieces) {
      const std::size_t field = at + header.checksum_offset;
      std::uint64_t sum = 0;
      for (std::size_t i = at; i < piece.size(); i += 2) {
        sum +=
            static_cast<std::uint16_t>(piece[i] << 8 | (i + 1 < piece.size() ? piece[i + 1] : 0));
      }
      const std::uint16_t checksum = static_cast<std::uint16_t>(~fold(sum));
      testing::put16(piece, field, checksum == 0 ? 0xffff : checksum);
    }
  }
  return pieces;
}

enum class Way { from_application, from_listener };

struct SegmentCase {
  std::string name;
  int version;
  Way way;
  std::size_t payload;
  bool partial;
  std::uint16_t gso_size = 0;  // 0: not segmented
  std::uint8_t flags = tcp_flag::ack | tcp_flag::psh;
  std::vector<std::uint8_t> ipv4_options = {};
  std::vector<RawPacket::Extension> extensions = {};
};

class OffloadedSegment : public ::testing::TestWithParam<SegmentCase> {};

// Every piece the kernel makes of the translated segment carries the checksum that the same
// piece built from scratch with the translated addresses and ports has.
TEST_P(OffloadedSegment, EveryPieceTheKernelCutsCarriesTheChecksumOfAPacketBuiltFromScratch) {
  const SegmentCase& c = GetParam();
  const bool v4 = c.version == 4;
  const auto& listener = v4 ? kListener4 : kListener6;
  const auto& fake = v4 ? kFake4 : kFake6;
  const auto& far = v4 ? kFar4 : kFar6;
  SystemStack stack = make_stack();

  // The application's SYN opens the mapping and gives the port the listener sees.
  RawPacket syn{.version = c.version, .source = listener, .destination = far};
  syn.source_port = kApplicationPort;
  syn.destination_port = kFarPort;
  syn.tcp_flags = tcp_flag::syn;
  auto syn_packet = build(syn);
  const auto opened = stack.handle(syn_packet, t0);
  ASSERT_EQ(opened.verdict, Verdict::write_back);
  const std::uint16_t nat_port = opened.info.source_port;

  RawPacket spec{.version = c.version, .ipv4_options = c.ipv4_options, .extensions = c.extensions};
  spec.tcp_flags = c.flags;
  spec.sequence = 0xfffff000u;  // the pieces' sequence numbers wrap
  spec.acknowledgement = 4242;
  spec.payload.resize(c.payload);
  for (std::size_t i = 0; i < c.payload; ++i) spec.payload[i] = static_cast<std::uint8_t>(i * 7);
  RawPacket expected = spec;
  if (c.way == Way::from_application) {
    spec.source = listener, spec.source_port = kApplicationPort;
    spec.destination = far, spec.destination_port = kFarPort;
    expected.source = fake, expected.source_port = nat_port;
    expected.destination = listener, expected.destination_port = kListenerPort;
  } else {
    spec.source = listener, spec.source_port = kListenerPort;
    spec.destination = fake, spec.destination_port = nat_port;
    expected.source = far, expected.source_port = kFarPort;
    expected.destination = listener, expected.destination_port = kApplicationPort;
  }

  OffloadHeader header;
  auto packet = c.partial ? partial_packet(spec, header, c.gso_size) : build(spec);
  const auto out = stack.handle(packet, t0, header);
  ASSERT_EQ(out.verdict, Verdict::write_back);
  EXPECT_EQ(out.checksum_partial, c.partial);
  EXPECT_EQ(out.info.length, packet.size());

  const auto pieces = kernel_output(packet, c.partial ? header : OffloadHeader{});
  const std::size_t piece_payload = c.gso_size ? c.gso_size : std::max<std::size_t>(c.payload, 1);
  ASSERT_EQ(pieces.size(),
            std::max<std::size_t>(1, (c.payload + piece_payload - 1) / piece_payload));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    const std::size_t at = transport_offset_of(piece);
    RawPacket one = expected;
    one.sequence = spec.sequence + static_cast<std::uint32_t>(i * piece_payload);
    if (i + 1 < pieces.size()) {
      one.tcp_flags = static_cast<std::uint8_t>(one.tcp_flags & ~(tcp_flag::fin | tcp_flag::psh));
    }
    const std::size_t from = i * piece_payload;
    one.payload.assign(spec.payload.begin() + static_cast<std::ptrdiff_t>(from),
                       spec.payload.begin() +
                           static_cast<std::ptrdiff_t>(std::min(c.payload, from + piece_payload)));
    const auto reference = build(one);
    ASSERT_EQ(piece.size(), reference.size()) << "piece " << i;
    const std::uint16_t got = get16(piece, at + 16);
    const std::uint16_t want = get16(reference, at + 16);
    // The kernel writes a computed zero as 0xffff; both verify.
    EXPECT_TRUE(got == want || (want == 0 && got == 0xffff))
        << "piece " << i << ": checksum " << std::hex << got << ", from scratch " << want;
    EXPECT_TRUE(checksums_verify(piece, at, ip_protocol::tcp)) << "piece " << i;
    // Apart from that, the piece is the packet built from scratch, byte for byte; only the
    // IPv4 identification (counted up per piece) and so the header checksum may differ.
    auto same = piece;
    testing::put16(same, at + 16, want);
    if (c.version == 4) {
      for (const std::size_t byte : {4, 5, 10, 11}) same[byte] = reference[byte];
    }
    EXPECT_EQ(same, reference) << "piece " << i;
  }
}

// The largest segments the kernel hands over: an IPv4 packet of 65535 bytes, an IPv6 payload of
// 65535 bytes. Pieces of 1240 and 1220 bytes fill an MTU of 1280 (IPv4 with options: 1236).
INSTANTIATE_TEST_SUITE_P(
    Segments, OffloadedSegment,
    ::testing::Values(
        SegmentCase{"ipv4_full_checksum", 4, Way::from_application, 100, false},
        SegmentCase{"ipv6_full_checksum_mtu_sized", 6, Way::from_listener, 1220, false},
        SegmentCase{"ipv4_partial_pure_ack", 4, Way::from_listener, 0, true, 0, tcp_flag::ack},
        SegmentCase{"ipv6_partial_odd_length", 6, Way::from_application, 1, true},
        SegmentCase{"ipv4_partial_one_piece", 4, Way::from_application, 1240, true, 1240},
        SegmentCase{"ipv4_partial_largest_download", 4, Way::from_listener, 65495, true, 1240},
        SegmentCase{"ipv4_partial_largest_upload", 4, Way::from_application, 65495, true, 1240},
        SegmentCase{"ipv6_partial_largest_download", 6, Way::from_listener, 65515, true, 1220},
        SegmentCase{"ipv6_partial_largest_upload", 6, Way::from_application, 65515, true, 1220},
        SegmentCase{"ipv4_partial_odd_last_piece_and_fin", 4, Way::from_listener, 3001, true, 1240,
                    tcp_flag::ack | tcp_flag::psh | tcp_flag::fin},
        SegmentCase{"ipv4_partial_with_ip_options",
                    4,
                    Way::from_application,
                    5000,
                    true,
                    1236,
                    tcp_flag::ack,
                    {1, 1, 1, 0}},
        SegmentCase{"ipv6_partial_after_extension_header",
                    6,
                    Way::from_application,
                    4000,
                    true,
                    1212,
                    tcp_flag::ack,
                    {},
                    {{60, {0, 0, 1, 4, 0, 0, 0, 0}}}}),
    [](const auto& info) { return info.param.name; });

RawPacket other_traffic(int version, std::uint8_t protocol) {
  RawPacket spec{.version = version,
                 .source = version == 4 ? kListener4 : kListener6,
                 .destination = version == 4 ? kFar4 : kFar6,
                 .protocol = protocol};
  spec.destination_port = 53;
  spec.payload = {'q', 'u', 'e', 'r', 'y', 0, 1, 2, 3};
  return spec;
}

struct OtherCase {
  std::string name;
  int version;
  std::uint8_t protocol;
  Verdict verdict;
};

class OffloadedOtherTraffic : public ::testing::TestWithParam<OtherCase> {};

// Whatever is not translated as TCP gets its checksum finished before anyone reads it: the UDP
// relay and DNS see, and the echo reply answers, a complete packet.
TEST_P(OffloadedOtherTraffic, IsFinishedBeforeTheRelayOrTheReplySeesIt) {
  const OtherCase& c = GetParam();
  SystemStack stack = make_stack();
  RawPacket spec = other_traffic(c.version, c.protocol);
  if (c.protocol != ip_protocol::udp) {
    spec.destination = c.version == 4 ? kListener4 : kListener6;
    spec.source = c.version == 4 ? kFar4 : kFar6;
    spec.icmp_type = c.version == 4 ? 8 : 128;
  }
  OffloadHeader header;
  auto packet = partial_packet(spec, header, 0);
  const auto out = stack.handle(packet, t0, header);
  ASSERT_EQ(out.verdict, c.verdict);
  EXPECT_FALSE(out.checksum_partial);
  EXPECT_TRUE(checksums_verify(std::span(packet).first(out.info.length), out.info.transport_offset,
                               c.protocol));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, OffloadedOtherTraffic,
    ::testing::Values(OtherCase{"ipv4_udp", 4, ip_protocol::udp, Verdict::relay_udp},
                      OtherCase{"ipv6_udp", 6, ip_protocol::udp, Verdict::relay_udp},
                      OtherCase{"ipv4_echo", 4, ip_protocol::icmp, Verdict::write_back},
                      OtherCase{"ipv6_echo", 6, ip_protocol::icmpv6, Verdict::write_back}),
    [](const auto& info) { return info.param.name; });

// Headers no adapter of ours produces are not guessed at: the packet is dropped untouched.
TEST(OffloadedPacket, WithAChecksumOutsideItsFieldOrUdpSegmentsIsDropped) {
  for (int version : {4, 6}) {
    SystemStack stack = make_stack();
    RawPacket udp = other_traffic(version, ip_protocol::udp);
    OffloadHeader header;
    auto packet = partial_packet(udp, header, 0);
    const auto original = packet;

    OffloadHeader elsewhere = header;
    elsewhere.checksum_offset = 16;  // TCP's place in a UDP datagram
    EXPECT_EQ(stack.handle(packet, t0, elsewhere).verdict, Verdict::drop);
    OffloadHeader past_the_end = header;
    past_the_end.checksum_start = 0xfff0;
    EXPECT_EQ(stack.handle(packet, t0, past_the_end).verdict, Verdict::drop);
    OffloadHeader segmented = header;
    segmented.gso_type = OffloadHeader::kGsoUdp;
    segmented.gso_size = 4;
    EXPECT_EQ(stack.handle(packet, t0, segmented).verdict, Verdict::drop);
    EXPECT_EQ(packet, original) << "IPv" << version;

    RawPacket tcp = other_traffic(version, ip_protocol::tcp);
    tcp.tcp_flags = tcp_flag::syn;
    OffloadHeader tcp_header;
    auto syn = partial_packet(tcp, tcp_header, 1000);
    tcp_header.checksum_start = static_cast<std::uint16_t>(tcp_header.checksum_start + 4);
    EXPECT_EQ(stack.handle(syn, t0, tcp_header).verdict, Verdict::drop) << "IPv" << version;
    OffloadHeader without_checksum = tcp_header;
    without_checksum.flags = 0;  // segmented, yet nothing says where the checksum goes
    EXPECT_EQ(stack.handle(syn, t0, without_checksum).verdict, Verdict::drop);
    EXPECT_EQ(stack.connections(), 0u);
  }
}

TEST(CompleteChecksum, WritesAComputedZeroAsAllOnesAndRefusesAFieldOutsideThePacket) {
  // The words sum to 0xffff, so the checksum is zero, written as 0xffff as UDP requires.
  std::vector<std::uint8_t> data{0xaa, 0xbb, 0x00, 0x00, 0xf0, 0x0f, 0x0f, 0xf0};
  ASSERT_TRUE(complete_checksum(data, 2, 0));
  EXPECT_EQ(get16(data, 2), 0xffff);
  EXPECT_EQ(get16(data, 0), 0xaabb) << "bytes before the start are not covered";

  // The field starts at zero (no pseudo-header), so the finished bytes sum to zero.
  std::vector<std::uint8_t> odd{0x00, 0x00, 0x56};
  ASSERT_TRUE(complete_checksum(odd, 0, 0));
  EXPECT_EQ(reference_checksum(odd), 0);

  const std::vector<std::uint8_t> untouched{1, 2, 3, 4};
  for (const auto& [start, offset] : std::vector<std::pair<std::size_t, std::size_t>>{
           {3, 0}, {0, 3}, {5, 0}, {2, std::size_t(-1)}}) {
    auto copy = untouched;
    EXPECT_FALSE(complete_checksum(copy, start, offset)) << start << "+" << offset;
    EXPECT_EQ(copy, untouched);
  }
}

}  // namespace
}  // namespace offload_test
}  // namespace zelmor::engine::tun
