#pragma once

#include "config/config.hpp"
#include "net/destination.hpp"
#include "sniff/sniff_result.hpp"

#include <cstddef>
#include <span>

namespace zelmor::engine::sniff {

// Tries the protocols of "destOverride" that fit the network (HTTP and TLS on TCP, QUIC on
// UDP) on the first bytes of a connection or the first datagram of a flow. found as soon as one
// protocol names the destination; need_more while any of them could still do so with more
// bytes (TCP only: a datagram is complete); else no_match.
SniffResult sniff(std::span<const std::byte> first_bytes, Network network,
                  std::span<const config::SniffProtocol> protocols);

}  // namespace zelmor::engine::sniff
