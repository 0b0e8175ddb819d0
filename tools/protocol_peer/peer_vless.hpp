#pragma once

#include "tools/protocol_peer/peer_conn.hpp"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelmor::peer {

// Whom the peer serves and where it may relay: a test peer never sends traffic anywhere but
// loopback and the networks a test names.
struct VlessPolicy {
  std::array<std::uint8_t, 16> user{};
  std::vector<std::pair<asio::ip::address, unsigned>> allowed;  // networks with prefix lengths
  std::map<std::string, std::string> hosts;                     // names answered locally
  bool vision = false;  // the user is set up for "xtls-rprx-vision"
};

// Serves one VLESS request on `conn`: checks the user, relays TCP or UDP (cmd 1 or 2, and
// XUDP under cmd 3) to an allowed destination, and answers with the response header in front
// of the first downlink bytes. Ends when the relay ends; closes `conn` on a refusal.
asio::awaitable<void> serve_vless(std::shared_ptr<Conn> conn, const VlessPolicy& policy);

}  // namespace zelmor::peer
