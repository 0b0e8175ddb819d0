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

// Rewrites a parsed TCP or UDP packet in place to travel from `source` to `destination`,
// updating the IPv4 header checksum and the transport checksum incrementally (only the words
// that change are touched, so the cost does not grow with the payload). `info` is updated to
// describe the rewritten packet.
void rewrite_endpoints(std::span<std::uint8_t> packet, PacketInfo& info, const Endpoint& source,
                       const Endpoint& destination);

}  // namespace zelmor::engine::tun
