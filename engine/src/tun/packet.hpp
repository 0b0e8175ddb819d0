#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace zelmor::engine::tun {

enum class IpFamily : std::uint8_t { v4, v6 };

// IP protocol numbers the tunnel handles.
namespace ip_protocol {
inline constexpr std::uint8_t icmp = 1;
inline constexpr std::uint8_t tcp = 6;
inline constexpr std::uint8_t udp = 17;
inline constexpr std::uint8_t icmpv6 = 58;
}  // namespace ip_protocol

namespace tcp_flag {
inline constexpr std::uint8_t fin = 0x01;
inline constexpr std::uint8_t syn = 0x02;
inline constexpr std::uint8_t rst = 0x04;
inline constexpr std::uint8_t psh = 0x08;
inline constexpr std::uint8_t ack = 0x10;
}  // namespace tcp_flag

// An IPv4 address in the first 4 bytes (rest zero) or an IPv6 address; the family travels
// beside it, and every table is per family, so the two never meet.
using IpBytes = std::array<std::uint8_t, 16>;

inline constexpr std::size_t address_size(IpFamily family) {
  return family == IpFamily::v4 ? 4 : 16;
}

// Where the checksum field of a TCP, UDP or ICMP(v6) header is, from the header's first byte.
inline constexpr std::size_t checksum_field_offset(std::uint8_t protocol) {
  switch (protocol) {
    case ip_protocol::tcp:
      return 16;
    case ip_protocol::udp:
      return 6;
    default:
      return 2;  // ICMP and ICMPv6
  }
}

// IPv6's fixed header; extension headers follow it.
inline constexpr std::size_t kIpv6Header = 40;

// Where the fields of one IP packet are. Offsets count from the packet's first byte.
struct PacketInfo {
  IpFamily family = IpFamily::v4;
  std::uint8_t protocol = 0;         // the upper-layer protocol after any IPv6 extension headers
  std::size_t length = 0;            // the IP packet's own length (the buffer may be longer)
  std::size_t transport_offset = 0;  // first byte after the IP header and its extensions
  IpBytes source{};
  IpBytes destination{};
  std::size_t source_offset = 0;
  std::size_t destination_offset = 0;

  // TCP and UDP ports; ICMP echo uses them for the identifier (source) only.
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::size_t payload_offset = 0;  // after the TCP/UDP/ICMP header
  std::size_t payload_length = 0;

  // TCP only.
  std::uint8_t tcp_flags = 0;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;

  // ICMP and ICMPv6 only.
  std::uint8_t icmp_type = 0;
  std::uint8_t icmp_code = 0;

  std::size_t transport_length() const { return length - transport_offset; }
  bool has(std::uint8_t flag) const { return (tcp_flags & flag) != 0; }
};

enum class ParseError : std::uint8_t {
  truncated,    // shorter than its headers or its own length fields say
  bad_version,  // neither 4 nor 6
  bad_header,   // an impossible header length or data offset
  fragment,     // an IPv4 or IPv6 fragment: never reassembled, always dropped
  unsupported,  // an extension header chain we do not walk (ESP, too long)
};

using ParseResult = std::variant<PacketInfo, ParseError>;

// Reads one IP packet. Honours the IPv4 header length, walks the IPv6 extension-header chain
// and reads the TCP, UDP or ICMP header when the upper layer is one of those; other protocols
// parse with only the IP fields filled in.
ParseResult parse_packet(std::span<const std::uint8_t> packet);

inline std::uint16_t read16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}
inline std::uint32_t read32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) << 24 |
         static_cast<std::uint32_t>(data[at + 1]) << 16 |
         static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
}
inline void write16(std::span<std::uint8_t> data, std::size_t at, std::uint16_t value) {
  data[at] = static_cast<std::uint8_t>(value >> 8);
  data[at + 1] = static_cast<std::uint8_t>(value);
}
inline void write32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value) {
  write16(data, at, static_cast<std::uint16_t>(value >> 16));
  write16(data, at + 2, static_cast<std::uint16_t>(value));
}

}  // namespace zelmor::engine::tun
