#pragma once

#include "sniff/sniff_result.hpp"

#include <cstddef>
#include <span>

namespace zelmor::engine::sniff {

// The server name in the ClientHello carried by the CRYPTO frames of a client's first QUIC
// Initial packet (version 1 or 2), from the first datagram of a UDP flow. A ClientHello split
// across several packets gives a name only when the first packet holds the part with it.
SniffResult sniff_quic(std::span<const std::byte> datagram);

}  // namespace zelmor::engine::sniff
