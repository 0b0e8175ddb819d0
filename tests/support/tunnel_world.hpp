#pragma once

#include "support/child_process.hpp"
#include "support/netns_pair.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zelmor::test {

// A small internet for tunnel tests, in a namespace pair: side a is the client machine, whose
// only way out is the veth into side b; side b holds Debian's v2ray as the VLESS+TLS server,
// DNS-over-HTTPS responders on the two resolver addresses the tunnel uses, and web servers
// (HTTP and HTTPS, also answering the connectivity check "/generate_204") under names given by
// the DoH table. Everything is removed with the object.
class TunnelWorld {
 public:
  static constexpr const char* kProxyAddress = "192.0.2.10";
  static constexpr const char* kWebAddress = "203.0.113.80";
  static constexpr const char* kProxyName = "vpn.zelmor-e2e.net";
  static constexpr const char* kShopName = "shop.zelmor-e2e.com";
  static constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

  struct Options {
    // Extra addresses on side b's loopback, served by the web servers too.
    std::vector<std::string> extra_web_addresses;
    // name=address entries for the DoH responders, beyond the shop name.
    std::vector<std::string> extra_names;
  };

  // Why the world cannot be made here (not root, no v2ray, no python3), or none.
  static std::optional<std::string> unavailable_reason();

  TunnelWorld() : TunnelWorld(Options{}) {}
  explicit TunnelWorld(const Options& options);  // throws std::runtime_error
  ~TunnelWorld();
  TunnelWorld(const TunnelWorld&) = delete;
  TunnelWorld& operator=(const TunnelWorld&) = delete;

  const NetnsPair& netns() const { return *netns_; }
  const TestPki& pki() const { return *pki_; }
  const V2rayVlessServer& v2ray() const { return *v2ray_; }
  const TempDir& dir() const { return dir_; }

  // A share link to the world's VLESS server (TLS, the proxy name as server name).
  std::string share_link() const;
  // The routes and links of the client side, to compare before and after a tunnel.
  std::string client_network_state() const { return routes_and_links(netns_->a()); }
  std::string peers_log() const;

 private:
  TempDir dir_;
  std::unique_ptr<NetnsPair> netns_;
  std::unique_ptr<TestPki> pki_;
  std::unique_ptr<V2rayVlessServer> v2ray_;
  std::unique_ptr<ChildProcess> peers_;
  std::filesystem::path resolv_dir_;
};

// Moves the calling thread into a network namespace until destroyed; threads it creates
// meanwhile are born there. Throws std::runtime_error when the namespace cannot be entered.
class EnteredNetns {
 public:
  explicit EnteredNetns(const std::string& netns);
  ~EnteredNetns();
  EnteredNetns(const EnteredNetns&) = delete;
  EnteredNetns& operator=(const EnteredNetns&) = delete;

 private:
  int original_ = -1;
};

}  // namespace zelmor::test
