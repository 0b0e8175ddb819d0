#pragma once

#include "tools/protocol_peer/peer_h2.hpp"
#include "tools/protocol_peer/peer_vless.hpp"

namespace zelmor::peer {

// The tunnel service of the gRPC transport: POST {path} with content-type application/grpc,
// messages `{bytes data = 1}` (or repeated in TunMulti) both ways, VLESS inside; the call ends
// with grpc-status 0. Other paths get 404.
asio::awaitable<void> serve_grpc(std::shared_ptr<H2Exchange> exchange, std::string service,
                                 const VlessPolicy& policy);

}  // namespace zelmor::peer
