#pragma once

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::test {

class TestPki;

// Debian's v2ray (4.34) as a real VLESS server for interop tests. That version serves VLESS over
// raw TCP and WebSocket, each with or without TLS; it has no gRPC, HTTPUpgrade, XHTTP, REALITY
// or Vision flow.
struct V2rayVlessOptions {
  enum class Transport { raw, ws };
  Transport transport = Transport::raw;
  bool tls = true;
  const TestPki* pki = nullptr;  // required with TLS; its chain and key are served
  std::string user_id = "b831381d-6324-4d53-ad4f-8cda48b30811";
  std::string ws_path = "/ws";
  std::string listen = "127.0.0.1";
  std::uint16_t port = 0;            // 0: a free port on `listen`
  std::optional<std::string> netns;  // run inside this network namespace
  // The server relays only to these networks and drops everything else, so a test can never
  // send traffic beyond its own machine or namespaces. Domain destinations are dropped too.
  std::vector<std::string> allowed_destinations = {"127.0.0.0/8", "::1/128"};
  // Names the server resolves itself (name -> address), so a destination given by name reaches
  // an allowed address instead of being dropped.
  std::map<std::string, std::string> hosts;
};

// Writes the server's configuration, starts v2ray and returns once its port accepts TCP
// connections (at most 10 s). Stops the server when destroyed. Throws std::runtime_error with
// the server's log when it does not come up.
class V2rayVlessServer {
 public:
  // True when a `v2ray` program is installed; tests skip otherwise.
  static bool available();

  explicit V2rayVlessServer(V2rayVlessOptions options);
  ~V2rayVlessServer();
  V2rayVlessServer(const V2rayVlessServer&) = delete;
  V2rayVlessServer& operator=(const V2rayVlessServer&) = delete;

  std::uint16_t port() const { return options_.port; }
  const V2rayVlessOptions& options() const { return options_; }
  // A share link that reaches this server; `server_name` goes into "sni" with TLS.
  std::string share_link(const std::string& server_name = "localhost") const;
  std::string log() const;

 private:
  V2rayVlessOptions options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// A TCP port on `address` that nothing listens on right now (inside `netns` when given).
std::uint16_t free_tcp_port(const std::string& address,
                            const std::optional<std::string>& netns = std::nullopt);

// Whether a TCP connection to address:port succeeds (inside `netns` when given).
bool tcp_port_accepts(const std::string& address, std::uint16_t port,
                      const std::optional<std::string>& netns = std::nullopt);

}  // namespace zelmor::test
