#pragma once

#include "sniff/sniff_result.hpp"

#include <cstddef>
#include <span>

namespace zelmor::engine::sniff {

// The server name (SNI) of a TLS ClientHello, from the first bytes a client sends; the
// handshake message may span several records.
SniffResult sniff_tls(std::span<const std::byte> data);

// The server name of a ClientHello handshake message (from its 4-byte handshake header on, no
// record layer), as QUIC carries it. need_more when `message` ends before the name is known.
SniffResult client_hello_server_name(std::span<const std::byte> message);

}  // namespace zelmor::engine::sniff
