#pragma once

#include "tun/packet.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zelmor::engine::tun {

// Packets the tunnel writes back to the adapter on its own: UDP replies of relayed flows,
// refusals (TCP RST, ICMP port unreachable) and echo replies. Every packet gets a fresh
// minimal IP header (no options, no extension headers, hop limit 64) and a full checksum.

inline constexpr std::uint8_t kDefaultHopLimit = 64;

std::vector<std::uint8_t> build_udp_packet(IpFamily family, const IpBytes& source,
                                           std::uint16_t source_port, const IpBytes& destination,
                                           std::uint16_t destination_port,
                                           std::span<const std::uint8_t> payload);

// The RST that refuses `segment`. If the segment carried an ACK the reset takes its sequence
// number from it; otherwise it is RST|ACK acknowledging everything the segment occupied
// (payload, plus one each for SYN and FIN). Never answers a RST (returns empty).
std::vector<std::uint8_t> build_tcp_reset(const PacketInfo& segment);

// ICMP destination unreachable / port unreachable (ICMPv6: code 4) for `packet`, quoting as
// much of it as the minimum MTU allows. Never answers an ICMP error (returns empty).
std::vector<std::uint8_t> build_port_unreachable(std::span<const std::uint8_t> packet,
                                                 const PacketInfo& info);

// Turns an echo request into its reply in place (addresses swapped, type changed,
// checksums fixed). False, and the packet untouched, when it is not an echo request.
bool make_echo_reply(std::span<std::uint8_t> packet, const PacketInfo& info);

// The checksum over the pseudo-header and the transport bytes as they stand (with the checksum
// field included, so a correct packet yields zero).
std::uint16_t transport_checksum(std::span<const std::uint8_t> packet, const PacketInfo& info);

}  // namespace zelmor::engine::tun
