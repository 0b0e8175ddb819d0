#pragma once

#include "config/config.hpp"
#include "net/outbound.hpp"
#include "transport/tls_context.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zelmor::engine {

// VLESS over raw TCP, WebSocket or HTTPUpgrade, with TLS or without security. The connection
// to the server is made by `dialer`: a direct freedom dialer, or the outbound that
// "dialerProxy" names (the fragmenting dialer).
class VlessOutbound final : public Outbound {
 public:
  VlessOutbound(std::string tag, config::VlessOutbound settings, std::shared_ptr<Outbound> dialer,
                std::shared_ptr<const TlsContext> tls, std::chrono::milliseconds handshake_timeout);

  const std::string& tag() const override { return tag_; }
  // Throws TransportError::unsupported for settings this engine cannot connect yet, and the
  // dialer's, TLS's and transport's errors.
  boost::asio::awaitable<std::unique_ptr<ByteStream>> connect(const Destination& to) override;
  boost::asio::awaitable<std::unique_ptr<DatagramPath>> open_udp(const Destination& first) override;

  // What in `settings` this engine cannot connect yet ("REALITY", "the XHTTP transport", ...),
  // or nothing. Such outbounds still load; only connecting fails.
  static std::optional<std::string> unsupported_feature(const config::VlessOutbound& settings);

 private:
  boost::asio::awaitable<std::unique_ptr<ByteStream>> open_tunnel();
  std::string host_header(const std::string& configured) const;

  std::string tag_;
  config::VlessOutbound settings_;
  std::shared_ptr<Outbound> dialer_;
  std::shared_ptr<const TlsContext> tls_;
  std::chrono::milliseconds handshake_timeout_;
};

}  // namespace zelmor::engine
