#pragma once

#include "tools/protocol_peer/peer_vless.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelmor::peer {

enum class Transport { raw, grpc, xhttp };
enum class Security { none, tls, reality };

struct PeerOptions {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 0;
  Transport transport = Transport::raw;
  Security security = Security::none;
  std::string cert;  // PEM chain; with REALITY the "real site" certificate for refused clients
  std::string key;
  std::string service = "tun";  // gRPC service name
  std::string path = "/";       // XHTTP path
  // XHTTP packet-up: hold even-numbered posts this long before taking them in.
  std::chrono::milliseconds xhttp_delay_even_posts{0};
  VlessPolicy policy;
  // REALITY.
  std::array<std::uint8_t, 32> reality_private_key{};
  std::vector<std::array<std::uint8_t, 8>> short_ids;
  std::vector<std::string> server_names;
  std::array<std::uint8_t, 3> min_client_version{0, 0, 0};
  bool reality_wrong_signature = false;  // sign the certificate with a key that is not shared
  // Show every client, authenticated or not, the real site (the --cert certificate).
  bool reality_foreign_certificate = false;
};

// Throws std::invalid_argument on a bad command line.
PeerOptions parse_options(int argc, char** argv);

}  // namespace zelmor::peer
