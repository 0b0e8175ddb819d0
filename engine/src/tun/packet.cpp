/*
 * Parses a raw IP packet into PacketInfo in two stages. parse_packet dispatches on the version
 * nibble to parse_ipv4 or parse_ipv6, which check lengths, record the addresses and their offsets,
 * and find where the transport header begins. parse_transport then reads the TCP, UDP or ICMP
 * header at that offset. Each stage returns monostate or a ParseError, and the first error ends
 * the parse. Later bounds are checked against the IP header's own length, so bytes in the buffer
 * past that length are ignored.
 */
#include "tun/packet.hpp"

#include <algorithm>

namespace zelmor::engine::tun {
namespace {

constexpr std::size_t kIpv4MinHeader = 20;
// A real chain holds a handful of headers; a longer one is either an attack or not worth
// walking for a tunnel that only relays TCP, UDP and ICMP.
constexpr int kMaxExtensionHeaders = 8;

namespace next_header {
constexpr std::uint8_t hop_by_hop = 0;
constexpr std::uint8_t routing = 43;
constexpr std::uint8_t fragment = 44;
constexpr std::uint8_t esp = 50;
constexpr std::uint8_t authentication = 51;
constexpr std::uint8_t destination_options = 60;
}  // namespace next_header

std::variant<std::monostate, ParseError> parse_ipv4(std::span<const std::uint8_t> data,
                                                    PacketInfo& info) {
  if (data.size() < kIpv4MinHeader) return ParseError::truncated;
  // IHL counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and 0x4f gives 60, the
  // largest.
  const std::size_t header_length = static_cast<std::size_t>(data[0] & 0x0f) * 4;
  if (header_length < kIpv4MinHeader) return ParseError::bad_header;
  const std::size_t total = read16(data, 2);
  if (total < header_length) return ParseError::bad_header;
  // Since header_length <= total <= data.size(), every header byte read below lies inside the
  // buffer.
  if (total > data.size()) return ParseError::truncated;
  const std::uint16_t flags_fragment = read16(data, 6);
  const bool more_fragments = (flags_fragment & 0x2000) != 0;
  const std::uint16_t fragment_offset = flags_fragment & 0x1fff;
  // The first fragment has only the more-fragments bit set and the last has only an offset; both
  // are rejected here.
  if (more_fragments || fragment_offset != 0) return ParseError::fragment;
  info.family = IpFamily::v4;
  info.length = total;
  info.transport_offset = header_length;
  info.protocol = data[9];
  info.source_offset = 12;
  info.destination_offset = 16;
  std::copy_n(data.begin() + 12, 4, info.source.begin());
  std::copy_n(data.begin() + 16, 4, info.destination.begin());
  return std::monostate{};
}

std::variant<std::monostate, ParseError> parse_ipv6(std::span<const std::uint8_t> data,
                                                    PacketInfo& info) {
  if (data.size() < kIpv6Header) return ParseError::truncated;
  // The payload length excludes the fixed header, so a field of 60 gives a total of 100.
  const std::size_t total = kIpv6Header + read16(data, 4);
  // A zero payload length with a hop-by-hop header means a jumbogram, which no tunnel of
  // MTU 1280 can carry; it fails the length check below like any other lie.
  if (total > data.size()) return ParseError::truncated;
  info.family = IpFamily::v6;
  info.length = total;
  info.source_offset = 8;
  info.destination_offset = 24;
  std::copy_n(data.begin() + 8, 16, info.source.begin());
  std::copy_n(data.begin() + 24, 16, info.destination.begin());

  std::uint8_t next = data[6];
  std::size_t offset = kIpv6Header;
  // Each pass either stops at an upper-layer protocol or skips one extension header. walked counts
  // the headers skipped, so at most kMaxExtensionHeaders are skipped before another one fails.
  for (int walked = 0;; ++walked) {
    switch (next) {
      case next_header::hop_by_hop:
      case next_header::routing:
      case next_header::destination_options:
      case next_header::authentication:
      case next_header::fragment:
        break;
      case next_header::esp:
        return ParseError::unsupported;
      default:
        info.protocol = next;
        info.transport_offset = offset;
        return std::monostate{};
    }
    if (walked == kMaxExtensionHeaders) return ParseError::unsupported;
    // Every extension header is at least 8 bytes long, which also makes its length byte at offset
    // + 1 readable.
    if (offset + 8 > total) return ParseError::truncated;
    std::size_t length = 0;
    if (next == next_header::fragment) {
      const std::uint16_t offset_flags = read16(data, offset + 2);
      // Offset zero without the more-fragments bit is an atomic fragment: a whole packet.
      if ((offset_flags & 0xfff8) != 0 || (offset_flags & 0x0001) != 0) {
        return ParseError::fragment;
      }
      length = 8;
    } else if (next == next_header::authentication) {
      // The authentication header counts 4-byte units minus 2: a length byte of 4 gives (4 + 2) *
      // 4 = 24 bytes.
      length = (static_cast<std::size_t>(data[offset + 1]) + 2) * 4;
    } else {
      // Other extension headers count 8-byte units beyond the first: a length byte of 0 gives 8
      // bytes, and 1 gives 16.
      length = (static_cast<std::size_t>(data[offset + 1]) + 1) * 8;
    }
    if (offset + length > total) return ParseError::truncated;
    // The next-header byte is taken from the current header before offset moves past it.
    next = data[offset];
    offset += length;
  }
}

std::variant<std::monostate, ParseError> parse_transport(std::span<const std::uint8_t> data,
                                                         PacketInfo& info) {
  const std::size_t at = info.transport_offset;
  // transport_offset never exceeds length once the IP stage succeeds, so this subtraction cannot
  // wrap.
  const std::size_t available = info.length - at;
  switch (info.protocol) {
    case ip_protocol::tcp: {
      if (available < 20) return ParseError::truncated;
      // The data offset nibble counts 32-bit words: 0x50 gives 20 bytes, and 0x80 gives 32 (12
      // bytes of options).
      const std::size_t header = static_cast<std::size_t>(data[at + 12] >> 4) * 4;
      if (header < 20) return ParseError::bad_header;
      if (header > available) return ParseError::truncated;
      info.source_port = read16(data, at);
      info.destination_port = read16(data, at + 2);
      info.sequence = read32(data, at + 4);
      info.acknowledgement = read32(data, at + 8);
      info.tcp_flags = data[at + 13];
      info.payload_offset = at + header;
      // The TCP payload runs to the end of the IP packet.
      info.payload_length = available - header;
      return std::monostate{};
    }
    case ip_protocol::udp: {
      if (available < 8) return ParseError::truncated;
      const std::size_t udp_length = read16(data, at + 4);
      if (udp_length < 8) return ParseError::bad_header;
      if (udp_length > available) return ParseError::truncated;
      info.source_port = read16(data, at);
      info.destination_port = read16(data, at + 2);
      info.payload_offset = at + 8;
      // UDP's own length field bounds the payload, so IP bytes past udp_length are left out.
      info.payload_length = udp_length - 8;
      return std::monostate{};
    }
    case ip_protocol::icmp:
    case ip_protocol::icmpv6: {
      if (available < 8) return ParseError::truncated;
      info.icmp_type = data[at];
      info.icmp_code = data[at + 1];
      // destination_port stays zero for ICMP.
      info.source_port = read16(data, at + 4);  // the echo identifier
      info.payload_offset = at + 8;
      info.payload_length = available - 8;
      return std::monostate{};
    }
    default:
      // For other protocols, the whole transport part counts as payload.
      info.payload_offset = at;
      info.payload_length = available;
      return std::monostate{};
  }
}

}  // namespace

ParseResult parse_packet(std::span<const std::uint8_t> packet) {
  // Guards the read of packet[0] below.
  if (packet.empty()) return ParseError::truncated;
  PacketInfo info;
  std::variant<std::monostate, ParseError> step;
  switch (packet[0] >> 4) {
    case 4:
      step = parse_ipv4(packet, info);
      break;
    case 6:
      step = parse_ipv6(packet, info);
      break;
    default:
      return ParseError::bad_version;
  }
  if (const auto* error = std::get_if<ParseError>(&step)) return *error;
  step = parse_transport(packet, info);
  if (const auto* error = std::get_if<ParseError>(&step)) return *error;
  return info;
}

}  // namespace zelmor::engine::tun
