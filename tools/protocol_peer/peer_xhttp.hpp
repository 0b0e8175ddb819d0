#pragma once

#include "tools/protocol_peer/peer_options.hpp"

#include <map>
#include <memory>

namespace zelmor::peer {

struct XhttpSession;

// XHTTP sessions by id: a download GET and its uploads may arrive on different connections.
struct XhttpSessions {
  std::map<std::string, std::shared_ptr<XhttpSession>> by_id;
  std::size_t connections = 0;  // connections that have carried XHTTP so far
};

// Serves XHTTP requests on one connection, HTTP/2 when `h2`, else HTTP/1.1 (or h2c when the
// client opens with the HTTP/2 preface).
asio::awaitable<void> serve_xhttp(std::shared_ptr<Conn> conn, bool h2, const PeerOptions& options,
                                  XhttpSessions& sessions);

}  // namespace zelmor::peer
