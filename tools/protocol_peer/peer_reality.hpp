#pragma once

#include "tools/protocol_peer/peer_options.hpp"

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace zelmor::peer {

// Reads the ClientHello (without taking it off the socket) and checks its REALITY session id:
// server name, version, time and short id. An authenticated client gets a TLS 1.3 handshake
// with a certificate signed for it (HMAC of the shared key); any other client is treated as a
// visitor of the real site: a handshake with the ordinary certificate from `tls`, then the
// end. Returns the connection for authenticated clients only.
asio::awaitable<std::shared_ptr<Conn>> accept_reality(asio::ip::tcp::socket socket,
                                                      const PeerOptions& options,
                                                      asio::ssl::context& tls);

}  // namespace zelmor::peer
