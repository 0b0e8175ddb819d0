/*
 * Rewrites the addresses and ports of an already parsed TCP or UDP packet in place and keeps its
 * checksums valid without rereading the payload. Each changed field is folded in as an old-to-new
 * difference through checksum_update, first into the transport checksum and then into the IPv4
 * header checksum. Only after that are the new bytes written into the packet, and `info` is
 * updated last so that it describes the rewritten packet.
 */
#include "tun/packet_rewrite.hpp"

#include "tun/checksum.hpp"

#include <algorithm>

namespace zelmor::engine::tun {

void rewrite_endpoints(std::span<std::uint8_t> packet, PacketInfo& info, const Endpoint& source,
                       const Endpoint& destination, ChecksumForm form) {
  // Only the family's address length is used from each IpBytes, both for the checksum differences
  // and for the bytes copied into the packet.
  const std::size_t size = address_size(info.family);
  // These spans view `info` itself, which is why `info` is overwritten only at the very end:
  // assigning it earlier would make old and new equal, and every checksum update would then change
  // nothing.
  const auto old_source = std::span<const std::uint8_t>(info.source).first(size);
  const auto old_destination = std::span<const std::uint8_t>(info.destination).first(size);
  const auto new_source = std::span<const std::uint8_t>(source.address).first(size);
  const auto new_destination = std::span<const std::uint8_t>(destination.address).first(size);

  const bool udp = info.protocol == ip_protocol::udp;
  const std::size_t field = info.transport_offset + checksum_field_offset(info.protocol);
  std::uint16_t checksum = read16(packet, field);
  // An IPv4 UDP datagram without a checksum stays without one.
  const bool covered = !(udp && info.family == IpFamily::v4 && checksum == 0);
  if (form == ChecksumForm::partial) {
    // The field is an uncomplemented sum: complement around the update.
    std::uint16_t complemented = static_cast<std::uint16_t>(~checksum);
    complemented = checksum_update(complemented, old_source, new_source);
    complemented = checksum_update(complemented, old_destination, new_destination);
    write16(packet, field, static_cast<std::uint16_t>(~complemented));
  } else if (covered) {
    checksum = checksum_update(checksum, old_source, new_source);
    checksum = checksum_update(checksum, old_destination, new_destination);
    checksum = checksum_update(checksum, info.source_port, source.port);
    checksum = checksum_update(checksum, info.destination_port, destination.port);
    // In UDP a computed zero is sent as 0xffff, because a zero field means no checksum; in ones'
    // complement arithmetic the two values are equal.
    if (udp && checksum == 0) checksum = 0xffff;
    write16(packet, field, checksum);
  }
  // Only IPv4 has a header checksum, and it sits at byte 10 of the packet, whose IP header starts
  // at offset 0.
  if (info.family == IpFamily::v4) {
    std::uint16_t header_checksum = read16(packet, 10);
    header_checksum = checksum_update(header_checksum, old_source, new_source);
    header_checksum = checksum_update(header_checksum, old_destination, new_destination);
    write16(packet, 10, header_checksum);
  }
  std::copy(new_source.begin(), new_source.end(),
            packet.begin() + static_cast<std::ptrdiff_t>(info.source_offset));
  std::copy(new_destination.begin(), new_destination.end(),
            packet.begin() + static_cast<std::ptrdiff_t>(info.destination_offset));
  // The ports are the first two 16-bit words of both TCP and UDP headers.
  write16(packet, info.transport_offset, source.port);
  write16(packet, info.transport_offset + 2, destination.port);

  info.source = source.address;
  info.destination = destination.address;
  info.source_port = source.port;
  info.destination_port = destination.port;
}

}  // namespace zelmor::engine::tun
