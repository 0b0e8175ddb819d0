/*
 * Builds the packets the tunnel writes back by itself. Each builder sizes a vector for a minimal
 * IP header plus the transport part. It fills the transport header and payload after the room left
 * for the IP header, then calls finish_packet. finish_packet writes the IP header and checksums
 * the transport bytes as they stand, so everything except the checksum field must be final before
 * that call. make_echo_reply instead edits a request in place and patches its checksum, and
 * transport_checksum sums a parsed packet for checking.
 */
#include "tun/packet_builder.hpp"

#include "tun/checksum.hpp"

#include <algorithm>

namespace zelmor::engine::tun {
namespace {

constexpr std::size_t kIpv4Header = 20;
// The quote of an ICMP error keeps the whole reply within the minimum MTU of each family.
constexpr std::size_t kIpv4ErrorLimit = 576;
constexpr std::size_t kIpv6ErrorLimit = 1280;

std::size_t header_size(IpFamily family) {
  return family == IpFamily::v4 ? kIpv4Header : kIpv6Header;
}

// Adds the pseudo-header as 16-bit words: the addresses, the protocol as a zero-padded word, and
// the length split into high and low halves so IPv6's 32-bit length fits. The raw sum goes on to
// checksum_add and checksum_finish.
std::uint32_t pseudo_header_sum(IpFamily family, const IpBytes& source, const IpBytes& destination,
                                std::uint8_t protocol, std::size_t length) {
  const std::size_t size = address_size(family);
  std::uint32_t sum = checksum_add(0, std::span(source).first(size));
  sum = checksum_add(sum, std::span(destination).first(size));
  sum += protocol;
  sum += static_cast<std::uint32_t>(length >> 16) + static_cast<std::uint32_t>(length & 0xffff);
  return sum;
}

// Writes the IP header for a packet whose transport part (`transport_length` bytes) already
// sits after it, then fills in the transport checksum.
void finish_packet(std::vector<std::uint8_t>& packet, IpFamily family, const IpBytes& source,
                   const IpBytes& destination, std::uint8_t protocol) {
  std::span<std::uint8_t> data(packet);
  const std::size_t header = header_size(family);
  // For example, a UDP packet with a 10-byte payload over IPv4 is 38 bytes, so transport_length is
  // 18.
  const std::size_t transport_length = packet.size() - header;
  if (family == IpFamily::v4) {
    // Version 4 with IHL 5: no options.
    data[0] = 0x45;
    data[1] = 0;
    write16(data, 2, static_cast<std::uint16_t>(packet.size()));
    // The identification is zero, and the next word sets only the don't-fragment bit.
    write16(data, 4, 0);
    write16(data, 6, 0x4000);  // don't fragment
    data[8] = kDefaultHopLimit;
    data[9] = protocol;
    // Zeroed so the header checksum below is taken with the field empty.
    write16(data, 10, 0);
    std::copy_n(source.begin(), 4, packet.begin() + 12);
    std::copy_n(destination.begin(), 4, packet.begin() + 16);
    write16(data, 10, internet_checksum(data.first(kIpv4Header)));
  } else {
    // Version 6, with traffic class and flow label zero.
    write32(data, 0, 0x60000000u);
    // IPv6's payload length excludes the 40-byte fixed header.
    write16(data, 4, static_cast<std::uint16_t>(transport_length));
    data[6] = protocol;
    data[7] = kDefaultHopLimit;
    std::copy_n(source.begin(), 16, packet.begin() + 8);
    std::copy_n(destination.begin(), 16, packet.begin() + 24);
  }
  const std::size_t field = header + checksum_field_offset(protocol);
  write16(data, field, 0);
  // ICMPv4 has no pseudo-header; ICMPv6, TCP and UDP do.
  std::uint32_t sum = protocol == ip_protocol::icmp ? 0
                                                    : pseudo_header_sum(family, source, destination,
                                                                        protocol, transport_length);
  std::uint16_t checksum = checksum_finish(checksum_add(sum, data.subspan(header)));
  // In UDP a zero checksum means "none"; the computed zero is sent as all ones.
  if (protocol == ip_protocol::udp && checksum == 0) checksum = 0xffff;
  write16(data, field, checksum);
}

}  // namespace

std::uint16_t transport_checksum(std::span<const std::uint8_t> packet, const PacketInfo& info) {
  // Sums from the transport header to the IP length that PacketInfo recorded, not to the end of
  // the buffer.
  const auto transport = packet.subspan(info.transport_offset, info.transport_length());
  std::uint32_t sum = info.protocol == ip_protocol::icmp
                          ? 0
                          : pseudo_header_sum(info.family, info.source, info.destination,
                                              info.protocol, transport.size());
  return checksum_finish(checksum_add(sum, transport));
}

std::vector<std::uint8_t> build_udp_packet(IpFamily family, const IpBytes& source,
                                           std::uint16_t source_port, const IpBytes& destination,
                                           std::uint16_t destination_port,
                                           std::span<const std::uint8_t> payload) {
  const std::size_t header = header_size(family);
  std::vector<std::uint8_t> packet(header + 8 + payload.size());
  std::span<std::uint8_t> data(packet);
  write16(data, header, source_port);
  write16(data, header + 2, destination_port);
  // The UDP length covers its 8-byte header plus the payload.
  write16(data, header + 4, static_cast<std::uint16_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(),
            packet.begin() + static_cast<std::ptrdiff_t>(header + 8));
  finish_packet(packet, family, source, destination, ip_protocol::udp);
  return packet;
}

std::vector<std::uint8_t> build_tcp_reset(const PacketInfo& segment) {
  // Returns empty for anything but TCP, and for any segment carrying RST.
  if (segment.protocol != ip_protocol::tcp || segment.has(tcp_flag::rst)) return {};
  const std::size_t header = header_size(segment.family);
  std::vector<std::uint8_t> packet(header + 20);
  std::span<std::uint8_t> data(packet);
  // The ports are swapped, and so are the addresses passed to finish_packet below.
  write16(data, header, segment.destination_port);
  write16(data, header + 2, segment.source_port);
  if (segment.has(tcp_flag::ack)) {
    write32(data, header + 4, segment.acknowledgement);
    write32(data, header + 8, 0);
    data[header + 13] = tcp_flag::rst;
  } else {
    std::uint32_t occupied = static_cast<std::uint32_t>(segment.payload_length);
    if (segment.has(tcp_flag::syn)) ++occupied;
    if (segment.has(tcp_flag::fin)) ++occupied;
    write32(data, header + 4, 0);
    // For example, a bare SYN with sequence 1000 is acknowledged with 1001, and SYN+FIN with 5
    // payload bytes with 1007. The sum wraps modulo 2^32.
    write32(data, header + 8, segment.sequence + occupied);
    data[header + 13] = tcp_flag::rst | tcp_flag::ack;
  }
  // A data offset of 5 words gives a 20-byte header with no options; the window stays zero.
  data[header + 12] = 5 << 4;
  finish_packet(packet, segment.family, segment.destination, segment.source, ip_protocol::tcp);
  return packet;
}

std::vector<std::uint8_t> build_port_unreachable(std::span<const std::uint8_t> packet,
                                                 const PacketInfo& info) {
  const bool v4 = info.family == IpFamily::v4;
  // Every ICMP packet of the packet's own family gets no reply, echo requests included.
  if (info.protocol == (v4 ? ip_protocol::icmp : ip_protocol::icmpv6)) {
    // Errors about errors are forbidden; echo requests are answered elsewhere.
    return {};
  }
  const std::size_t header = header_size(info.family);
  const std::size_t limit = v4 ? kIpv4ErrorLimit : kIpv6ErrorLimit;
  // The quote is at most 548 bytes for IPv4 (576 - 20 - 8) and 1232 for IPv6 (1280 - 40 - 8). A
  // 100-byte packet is quoted whole, in a 128-byte IPv4 reply.
  const std::size_t quoted = std::min(info.length, limit - header - 8);
  // ICMP header bytes 4 to 7 stay zero.
  std::vector<std::uint8_t> reply(header + 8 + quoted);
  reply[header] = v4 ? 3 : 1;      // destination unreachable
  reply[header + 1] = v4 ? 3 : 4;  // port unreachable
  std::copy_n(packet.begin(), quoted, reply.begin() + static_cast<std::ptrdiff_t>(header + 8));
  // The error goes from the original destination back to the original source.
  finish_packet(reply, info.family, info.destination, info.source,
                v4 ? ip_protocol::icmp : ip_protocol::icmpv6);
  return reply;
}

bool make_echo_reply(std::span<std::uint8_t> packet, const PacketInfo& info) {
  const bool v4 = info.family == IpFamily::v4;
  const std::uint8_t protocol = v4 ? ip_protocol::icmp : ip_protocol::icmpv6;
  const std::uint8_t request = v4 ? 8 : 128;
  const std::uint8_t reply = v4 ? 0 : 129;
  // Request types are 8 (IPv4) and 128 (IPv6), replies 0 and 129, and the code must be 0.
  if (info.protocol != protocol || info.icmp_type != request || info.icmp_code != 0) return false;
  // Swapping source and destination leaves every sum unchanged; only the type word moves.
  const std::size_t size = address_size(info.family);
  std::swap_ranges(packet.begin() + static_cast<std::ptrdiff_t>(info.source_offset),
                   packet.begin() + static_cast<std::ptrdiff_t>(info.source_offset + size),
                   packet.begin() + static_cast<std::ptrdiff_t>(info.destination_offset));
  const std::size_t at = info.transport_offset;
  // Type and code form one 16-bit word. checksum_update moves the ICMP checksum from the old word
  // to the new one, such as 0x0800 to 0x0000 for IPv4.
  const std::uint16_t old_word = read16(packet, at);
  packet[at] = reply;
  write16(packet, at + 2, checksum_update(read16(packet, at + 2), old_word, read16(packet, at)));
  if (v4)
    packet[8] = kDefaultHopLimit;  // covered by the header checksum: fix it below
  else
    packet[7] = kDefaultHopLimit;
  if (v4) {
    write16(packet, 10, 0);
    // The request's own IHL is reused, so any options are kept and covered by the new header
    // checksum.
    const std::size_t header_length = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    write16(packet, 10, internet_checksum(packet.first(header_length)));
  }
  return true;
}

}  // namespace zelmor::engine::tun
