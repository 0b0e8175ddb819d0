#pragma once

#include "config/config.hpp"
#include "net/outbound.hpp"
#include "outbound/http_connection_reuse.hpp"
#include "outbound/mux_connection.hpp"
#include "outbound/vless_header.hpp"
#include "transport/http2_connection.hpp"
#include "transport/http_exchange.hpp"
#include "transport/tls_context.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zelmor::engine {

// VLESS over raw TCP, WebSocket, HTTPUpgrade, gRPC or XHTTP, with TLS or without security. The
// connection to the server is made by `dialer`: a direct freedom dialer, or the outbound that
// "dialerProxy" names (the fragmenting dialer).
class VlessOutbound final : public Outbound {
 public:
  VlessOutbound(std::string tag, config::VlessOutbound settings, std::shared_ptr<Outbound> dialer,
                std::shared_ptr<const TlsContext> tls, std::chrono::milliseconds handshake_timeout,
                HttpConnectionReuse reuse = {});
  // Closes the mux connections it keeps (their sessions fail with operation_aborted).
  ~VlessOutbound() override;

  const std::string& tag() const override { return tag_; }
  // Throws the dialer's, the security layer's and the transport's errors.
  boost::asio::awaitable<std::unique_ptr<ByteStream>> connect(const Destination& to) override;
  boost::asio::awaitable<std::unique_ptr<DatagramPath>> open_udp(const Destination& first) override;
  void close() override;

 private:
  boost::asio::awaitable<std::unique_ptr<ByteStream>> open_tunnel();
  // The connection to the server with its security layer; `alpn` replaces the configured
  // application protocols when not empty. Sets `negotiated` to the protocol TLS agreed on.
  boost::asio::awaitable<std::unique_ptr<ByteStream>> open_secure(
      const std::vector<std::string>& alpn, std::string& negotiated);
  // An HTTP/2 connection to the server that takes another request: the current one while it
  // has room and is within its reuse limits, else a new one. Over TLS the server must agree
  // to "h2".
  boost::asio::awaitable<std::shared_ptr<Http2Connection>> http2_connection();
  // The current HTTP/2 connection if it may take another request.
  std::shared_ptr<Http2Connection> reusable_http2() const;
  // Makes a new connection the current one, with fresh reuse limits.
  std::shared_ptr<Http2Connection> adopt_http2(std::unique_ptr<ByteStream> stream);
  // How XHTTP requests reach the server: HTTP/2 with REALITY and with TLS unless ALPN is
  // exactly "http/1.1" (or the server picks it), HTTP/1.1 without security.
  boost::asio::awaitable<std::shared_ptr<HttpRequester>> xhttp_requester(std::string host);
  std::string server_name() const;
  // Whether connections carry the Vision flow (raw TCP with a flow).
  bool vision() const;
  // A VLESS stream with the flow's framing over a new connection.
  boost::asio::awaitable<std::unique_ptr<ByteStream>> open_vision(VlessCommand command,
                                                                  const Destination& to);
  std::string host_header(const std::string& configured) const;
  // Whether flows share mux connections: configured, and not under Vision (which forbids mux
  // for TCP; its UDP goes as XUDP on a connection of its own).
  bool multiplexed() const;
  // A mux connection that takes another session: one in the pool with room, else a new one,
  // with what opens it (run by the flow that made it, while the others that pick it wait).
  std::pair<std::shared_ptr<MuxConnection>, MuxConnection::Opener> mux_connection(
      const boost::asio::any_io_executor& executor);

  std::string tag_;
  config::VlessOutbound settings_;
  std::shared_ptr<Outbound> dialer_;
  std::shared_ptr<const TlsContext> tls_;
  std::chrono::milliseconds handshake_timeout_;
  // Concurrent gRPC calls share one HTTP/2 connection; it ends with its last call.
  std::weak_ptr<Http2Connection> http2_;
  HttpConnectionReuse reuse_;
  std::uint64_t http2_request_limit_ = 0;
  std::chrono::steady_clock::time_point http2_retire_at_{};
  MuxLimits mux_limits_;
  std::vector<std::shared_ptr<MuxConnection>> mux_pool_;
};

}  // namespace zelmor::engine
