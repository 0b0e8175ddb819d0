#pragma once

#include "tun/packet.hpp"

#include <cstdint>
#include <span>

namespace zelmor::engine::tun {

struct Endpoint {
  IpBytes address{};
  std::uint16_t port = 0;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// How the transport checksum field of a packet from the adapter is filled.
enum class ChecksumForm : std::uint8_t {
  complete,  // the finished checksum
  // Offloaded: the field holds only the folded sum of the pseudo-header, and whoever finishes
  // the packet adds the transport bytes (Linux tun with checksum offload, large segments).
  partial,
};

// Rewrites a parsed TCP or UDP packet in place to travel from `source` to `destination`,
// updating the IPv4 header checksum and the transport checksum incrementally (only the words
// that change are touched, so the cost does not grow with the payload). A partial checksum
// follows the address change only, since the ports are not part of the pseudo-header. `info` is
// updated to describe the rewritten packet.
void rewrite_endpoints(std::span<std::uint8_t> packet, PacketInfo& info, const Endpoint& source,
                       const Endpoint& destination, ChecksumForm form = ChecksumForm::complete);

}  // namespace zelmor::engine::tun
