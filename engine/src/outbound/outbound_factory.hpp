#pragma once

#include "config/config.hpp"
#include "net/outbound.hpp"
#include "outbound/http_connection_reuse.hpp"
#include "transport/tls_context.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine {

struct OutboundEnvironment {
  // Shared by every TLS connection of the engine; built from the system's roots when empty.
  std::shared_ptr<const TlsContext> tls;
  // Interface that sockets bind to when their outbound names none ("autoOutboundsInterface"
  // resolved by the caller); empty lets the routing table decide.
  std::string default_interface;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  // How long shared HTTP/2 connections to a VLESS server are reused.
  HttpConnectionReuse http_reuse;
  // Builds the DNS answerer for an outbound of protocol "dns" with this tag. Without it such an
  // outbound refuses every connection.
  std::function<std::shared_ptr<Outbound>(const std::string& tag)> make_dns;
};

// Every outbound of one configuration, in configuration order.
class OutboundSet {
 public:
  explicit OutboundSet(std::vector<std::shared_ptr<Outbound>> outbounds)
      : outbounds_(std::move(outbounds)) {}

  // The outbound with this tag, or nullptr.
  std::shared_ptr<Outbound> find(std::string_view tag) const;
  // Where traffic goes that no rule sends elsewhere; nullptr for an empty set.
  std::shared_ptr<Outbound> first() const;
  const std::vector<std::shared_ptr<Outbound>>& all() const { return outbounds_; }

 private:
  std::vector<std::shared_ptr<Outbound>> outbounds_;
};

// Builds the outbounds of a parsed configuration. Throws TransportError::invalid_settings when
// "dialerProxy" references form a cycle.
OutboundSet build_outbounds(const config::Config& config, const OutboundEnvironment& environment);

}  // namespace zelmor::engine
