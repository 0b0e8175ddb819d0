#pragma once

// Raw packet construction for the tunnel tests, written independently of the engine's own
// builders: every checksum here is a plain RFC 1071 sum over the finished bytes, so the tests
// compare the engine against a reference rather than against itself.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

// Test packets name only the fields that matter to a case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <string>
#include <vector>

namespace zelmor::engine::tun::testing {

// RFC 1071, the slow and obvious way.
inline std::uint16_t reference_checksum(std::span<const std::uint8_t> data) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    std::uint16_t word = static_cast<std::uint16_t>(data[i] << 8);
    if (i + 1 < data.size()) word = static_cast<std::uint16_t>(word | data[i + 1]);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct RawPacket {
  int version = 4;
  std::vector<std::uint8_t> source;       // 4 or 16 bytes
  std::vector<std::uint8_t> destination;  // 4 or 16 bytes
  std::uint8_t protocol = 6;
  std::vector<std::uint8_t> ipv4_options;  // a multiple of 4 bytes
  // IPv6 extension headers, each {next header code, body}: body padded by the caller to the
  // header's length rules; the first byte (next header) is filled in here.
  struct Extension {
    std::uint8_t code;
    std::vector<std::uint8_t> bytes;  // the complete header, byte 0 overwritten
  };
  std::vector<Extension> extensions;
  std::uint16_t ipv4_flags_fragment = 0x4000;
  std::uint16_t source_port = 40000;
  std::uint16_t destination_port = 443;
  std::uint8_t tcp_flags = 0x02;
  std::uint32_t sequence = 1000;
  std::uint32_t acknowledgement = 0;
  std::vector<std::uint8_t> tcp_options;  // a multiple of 4 bytes
  std::uint8_t icmp_type = 8;
  std::vector<std::uint8_t> payload;
  bool udp_zero_checksum = false;
};

// An address from v4() or v6() in the engine's 16-byte form (IpBytes), zero after the address.
inline std::array<std::uint8_t, 16> bytes_of(const std::vector<std::uint8_t>& address) {
  std::array<std::uint8_t, 16> out{};
  std::copy(address.begin(), address.end(), out.begin());
  return out;
}

inline std::vector<std::uint8_t> v4(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                    std::uint8_t d) {
  return {a, b, c, d};
}

// An IPv6 address from its groups, e.g. v6({0xfdfe, 0xdcba, 0x9876, 0, 0, 0, 0, 1}).
inline std::vector<std::uint8_t> v6(std::initializer_list<std::uint16_t> groups) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t group : groups) {
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }
  out.resize(16, 0);
  return out;
}

inline void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}
inline void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put16(out, at, static_cast<std::uint16_t>(value >> 16));
  put16(out, at + 2, static_cast<std::uint16_t>(value));
}

// A copy of `spec` with one change applied: with(tcp4(), [](auto& p) { p.protocol = 17; }).
inline RawPacket with(RawPacket spec, auto change) {
  change(spec);
  return spec;
}

// The transport bytes (header and payload) with a zero checksum field.
inline std::vector<std::uint8_t> transport_bytes(const RawPacket& spec) {
  std::vector<std::uint8_t> out;
  if (spec.protocol == 6) {
    out.resize(20 + spec.tcp_options.size());
    put16(out, 0, spec.source_port);
    put16(out, 2, spec.destination_port);
    put32(out, 4, spec.sequence);
    put32(out, 8, spec.acknowledgement);
    out[12] = static_cast<std::uint8_t>((out.size() / 4) << 4);
    out[13] = spec.tcp_flags;
    put16(out, 14, 65535);
    std::copy(spec.tcp_options.begin(), spec.tcp_options.end(), out.begin() + 20);
  } else if (spec.protocol == 17) {
    out.resize(8);
    put16(out, 0, spec.source_port);
    put16(out, 2, spec.destination_port);
    put16(out, 4, static_cast<std::uint16_t>(8 + spec.payload.size()));
  } else if (spec.protocol == 1 || spec.protocol == 58) {
    out.resize(8);
    out[0] = spec.icmp_type;
    put16(out, 4, spec.source_port);
    put16(out, 6, 1);
  }
  out.insert(out.end(), spec.payload.begin(), spec.payload.end());
  return out;
}

inline std::size_t checksum_offset(std::uint8_t protocol) {
  return protocol == 6 ? 16 : protocol == 17 ? 6 : 2;
}

// The pseudo-header for a transport checksum.
inline std::vector<std::uint8_t> pseudo_header(int version, std::span<const std::uint8_t> source,
                                               std::span<const std::uint8_t> destination,
                                               std::uint8_t protocol, std::size_t length) {
  std::vector<std::uint8_t> out(source.begin(), source.end());
  out.insert(out.end(), destination.begin(), destination.end());
  if (version == 4) {
    out.push_back(0);
    out.push_back(protocol);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), {0, 0, 0, protocol});
  }
  return out;
}

inline std::vector<std::uint8_t> build(const RawPacket& spec) {
  std::vector<std::uint8_t> transport = transport_bytes(spec);
  if (!(spec.protocol == 17 && spec.udp_zero_checksum) &&
      (spec.protocol == 6 || spec.protocol == 17 || spec.protocol == 1 || spec.protocol == 58)) {
    std::vector<std::uint8_t> summed;
    if (spec.protocol != 1) {
      summed = pseudo_header(spec.version, spec.source, spec.destination, spec.protocol,
                             transport.size());
    }
    summed.insert(summed.end(), transport.begin(), transport.end());
    std::uint16_t checksum = reference_checksum(summed);
    if (spec.protocol == 17 && checksum == 0) checksum = 0xffff;
    put16(transport, checksum_offset(spec.protocol), checksum);
  }
  std::vector<std::uint8_t> packet;
  if (spec.version == 4) {
    const std::size_t header = 20 + spec.ipv4_options.size();
    packet.resize(header);
    packet[0] = static_cast<std::uint8_t>(0x40 | (header / 4));
    put16(packet, 2, static_cast<std::uint16_t>(header + transport.size()));
    put16(packet, 6, spec.ipv4_flags_fragment);
    packet[8] = 64;
    packet[9] = spec.protocol;
    std::copy(spec.source.begin(), spec.source.end(), packet.begin() + 12);
    std::copy(spec.destination.begin(), spec.destination.end(), packet.begin() + 16);
    std::copy(spec.ipv4_options.begin(), spec.ipv4_options.end(), packet.begin() + 20);
    put16(packet, 10, reference_checksum(packet));
  } else {
    packet.resize(40);
    packet[0] = 0x60;
    packet[7] = 64;
    std::copy(spec.source.begin(), spec.source.end(), packet.begin() + 8);
    std::copy(spec.destination.begin(), spec.destination.end(), packet.begin() + 24);
    std::size_t next_field = 6;
    for (const auto& extension : spec.extensions) {
      packet[next_field] = extension.code;
      next_field = packet.size();
      packet.insert(packet.end(), extension.bytes.begin(), extension.bytes.end());
    }
    packet[next_field] = spec.protocol;
    put16(packet, 4, static_cast<std::uint16_t>(packet.size() - 40 + transport.size()));
  }
  packet.insert(packet.end(), transport.begin(), transport.end());
  return packet;
}

// True when the IP header checksum (IPv4) and the transport checksum of `packet` verify.
inline bool checksums_verify(std::span<const std::uint8_t> packet, std::size_t transport_offset,
                             std::uint8_t protocol) {
  const int version = packet[0] >> 4;
  if (version == 4 && reference_checksum(packet.first((packet[0] & 0x0f) * 4u)) != 0) return false;
  const auto transport = packet.subspan(transport_offset);
  std::vector<std::uint8_t> summed;
  if (protocol != 1) {
    const std::size_t size = version == 4 ? 4 : 16;
    summed =
        pseudo_header(version, packet.subspan(version == 4 ? 12 : 8, size),
                      packet.subspan(version == 4 ? 16 : 24, size), protocol, transport.size());
  }
  summed.insert(summed.end(), transport.begin(), transport.end());
  return reference_checksum(summed) == 0;
}

}  // namespace zelmor::engine::tun::testing
