#pragma once

// The protocol peer (tools/protocol_peer) as a server process for interop tests, and the
// REALITY key pair the tests give it.
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/v2ray_server.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelmor::test {

inline std::string base64url(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// An X25519 key pair in the share-link form (unpadded URL-safe Base64).
struct RealityKeys {
  std::string private_key;
  std::string public_key;

  static RealityKeys generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    std::array<unsigned char, 32> priv{}, pub{};
    std::size_t priv_length = 32, pub_length = 32;
    EVP_PKEY_get_raw_private_key(key, priv.data(), &priv_length);
    EVP_PKEY_get_raw_public_key(key, pub.data(), &pub_length);
    EVP_PKEY_free(key);
    return {base64url(priv.data(), 32), base64url(pub.data(), 32)};
  }
};

// Starts zelmor-protocol-peer with `arguments` (besides --listen and --port; port 0 picks a
// free one) and returns once its port accepts connections; ends it when destroyed.
class ProtocolPeer {
 public:
  ProtocolPeer(std::vector<std::string> arguments, std::string listen = "127.0.0.1",
               std::optional<std::string> netns = std::nullopt, std::uint16_t port = 0)
      : listen_(std::move(listen)), netns_(std::move(netns)), port_(port) {
    if (port_ == 0) port_ = free_tcp_port(listen_, netns_);
    std::vector<std::string> argv;
    if (netns_) argv = {"ip", "netns", "exec", *netns_};
    argv.insert(argv.end(),
                {ZELMOR_PROTOCOL_PEER_PATH, "--listen", listen_, "--port", std::to_string(port_)});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_.path() / "peer.log");
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!process_->running()) throw std::runtime_error("protocol peer ended early: " + log());
      if (tcp_port_accepts(listen_, port_, netns_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("protocol peer did not open its port");
  }

  std::uint16_t port() const { return port_; }
  std::string log() const {
    std::ifstream in(dir_.path() / "peer.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir dir_;
  std::string listen_;
  std::optional<std::string> netns_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zelmor::test
