/*
 * Opens VLESS connections to one configured server. open_secure dials through dialer_ and adds TLS
 * or REALITY; open_tunnel puts the transport on top (gRPC, or XHTTP over shared HTTP/2 or HTTP/1.1
 * requests, or WebSocket or HTTPUpgrade, or raw); a VlessStream then writes the request header.
 * connect and open_udp pick one of three paths in turn: the Vision flow, sessions on pooled mux
 * connections, or a plain VLESS stream per flow. The current HTTP/2 connection is held weakly and
 * reused until a randomly drawn request count or lifetime runs out.
 */
#include "outbound/vless_outbound.hpp"

#include "outbound/vision_stream.hpp"
#include "outbound/vless_datagram_path.hpp"
#include "outbound/vless_header.hpp"
#include "outbound/vless_stream.hpp"
#include "outbound/xudp_datagram_path.hpp"
#include "reality/reality_stream.hpp"
#include "transport/grpc_stream.hpp"
#include "transport/http_upgrade_stream.hpp"
#include "transport/tls_stream.hpp"
#include "transport/transport_error.hpp"
#include "transport/websocket_stream.hpp"
#include "transport/xhttp_stream.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Case-insensitive lookup of a header name; returns the first match's value, or an empty string
// when none matches.
template <typename Map>
std::string header_value(const Map& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return {};
}

}  // namespace

VlessOutbound::VlessOutbound(std::string tag, config::VlessOutbound settings,
                             std::shared_ptr<Outbound> dialer,
                             std::shared_ptr<const TlsContext> tls,
                             std::chrono::milliseconds handshake_timeout, HttpConnectionReuse reuse)
    : tag_(std::move(tag)),
      settings_(std::move(settings)),
      dialer_(std::move(dialer)),
      tls_(std::move(tls)),
      handshake_timeout_(handshake_timeout),
      reuse_(reuse) {
  mux_limits_.concurrency = static_cast<std::size_t>(settings_.mux.concurrency);
}

VlessOutbound::~VlessOutbound() {
  close();
}

void VlessOutbound::close() {
  // Each pooled connection is closed before the pool is emptied; a later mux_connection starts new
  // ones.
  for (const auto& connection : mux_pool_) connection->close();
  mux_pool_.clear();
}

std::string VlessOutbound::server_name() const {
  // Name order: the TLS server name, then the REALITY one, then the server address.
  if (const auto* tls = std::get_if<config::TlsSettings>(&settings_.stream.security);
      tls != nullptr && !tls->server_name.empty()) {
    return tls->server_name;
  }
  if (const auto* reality = std::get_if<config::RealitySettings>(&settings_.stream.security);
      reality != nullptr && !reality->server_name.empty()) {
    return reality->server_name;
  }
  return settings_.settings.address;
}

std::string VlessOutbound::host_header(const std::string& configured) const {
  if (!configured.empty()) return configured;
  return server_name();
}

asio::awaitable<std::unique_ptr<ByteStream>> VlessOutbound::open_secure(
    const std::vector<std::string>& alpn, std::string& negotiated) {
  const auto& server = settings_.settings;
  Destination endpoint;
  boost::system::error_code literal_error;
  // An address literal is dialed as an address, anything else as a host name for the dialer to
  // resolve.
  const auto literal = asio::ip::make_address(server.address, literal_error);
  if (literal_error) {
    endpoint.host = server.address;
  } else {
    endpoint.host = literal;
  }
  endpoint.port = server.port;
  std::unique_ptr<ByteStream> stream = co_await dialer_->connect(endpoint);

  // Without TLS or REALITY the dialed stream is returned as it is and `negotiated` is left
  // untouched.
  if (const auto* tls = std::get_if<config::TlsSettings>(&settings_.stream.security)) {
    TlsOptions options;
    options.server_name = tls->server_name.empty() ? server.address : tls->server_name;
    // A caller's ALPN list replaces the configured one entirely; an empty list keeps the
    // configured one.
    options.alpn = alpn.empty() ? tls->alpn : alpn;
    options.handshake_timeout = handshake_timeout_;
    // The fingerprint names a browser's ClientHello; this engine sends OpenSSL's own.
    auto secure = co_await TlsStream::connect(std::move(stream), *tls_, options);
    negotiated = secure->negotiated_alpn();
    stream = std::move(secure);
  } else if (const auto* reality =
                 std::get_if<config::RealitySettings>(&settings_.stream.security)) {
    RealityOptions options;
    options.server_name = reality->server_name;
    options.public_key = reality->public_key;
    options.short_id = reality->short_id;
    options.fingerprint = reality->fingerprint;
    options.spider_path = reality->spider_x;
    // REALITY checks certificates against the same store as the TLS context.
    options.trusted = SSL_CTX_get_cert_store(tls_->native());
    options.handshake_timeout = handshake_timeout_;
    // The server never answers ALPN: the transport decides the protocol by itself.
    stream = co_await RealityStream::connect(std::move(stream), options);
  }
  co_return stream;
}

namespace {

std::int64_t random_in(const config::IntRange& range) {
  std::uint64_t value = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
  // Inclusive range: for min 2 and max 5 the result is 2 plus value modulo 4, so 2 to 5; max at or
  // below min always gives min.
  if (range.max <= range.min) return range.min;
  return range.min +
         static_cast<std::int64_t>(value % static_cast<std::uint64_t>(range.max - range.min + 1));
}

}  // namespace

std::shared_ptr<Http2Connection> VlessOutbound::reusable_http2() const {
  // The weak pointer is empty once every user has dropped the connection; a closed connection, a
  // reached request limit or a passed retire time also force a new one.
  auto current = http2_.lock();
  if (!current || !current->accepts_requests() ||
      current->requests_opened() >= http2_request_limit_ ||
      std::chrono::steady_clock::now() >= http2_retire_at_) {
    return nullptr;
  }
  return current;
}

std::shared_ptr<Http2Connection> VlessOutbound::adopt_http2(std::unique_ptr<ByteStream> stream) {
  auto connection = Http2Connection::start(std::move(stream));
  http2_ = connection;
  // At least 1, so a freshly adopted connection always takes the request it was opened for.
  http2_request_limit_ =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, random_in(reuse_.requests)));
  http2_retire_at_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(random_in(reuse_.seconds));
  return connection;
}

asio::awaitable<std::shared_ptr<Http2Connection>> VlessOutbound::http2_connection() {
  if (auto current = reusable_http2()) co_return current;
  std::string negotiated;
  const std::vector<std::string> alpn = {"h2"};
  auto stream = co_await open_secure(alpn, negotiated);
  // Over TLS the server must agree to HTTP/2; without TLS it is spoken by prior knowledge.
  if (std::holds_alternative<config::TlsSettings>(settings_.stream.security) &&
      negotiated != "h2") {
    fail(TransportError::tls_handshake_failed, "the server did not agree to HTTP/2");
  }
  co_return adopt_http2(std::move(stream));
}

asio::awaitable<std::shared_ptr<HttpRequester>> VlessOutbound::xhttp_requester(std::string host) {
  const auto& security = settings_.stream.security;
  // Over HTTP/2 every request of the session asks for a connection of its own, so that a long
  // session moves on to fresh connections as they are rotated.
  auto rotating = [this]() { return http2_connection(); };
  if (std::holds_alternative<config::RealitySettings>(security)) {
    // Opens or checks the connection once up front, so a failure surfaces here rather than at the
    // first request.
    co_await http2_connection();
    co_return make_http2_requester(rotating, host, "https");
  }
  const auto* tls = std::get_if<config::TlsSettings>(&security);
  auto open_http1 = [this]() -> asio::awaitable<std::unique_ptr<ByteStream>> {
    std::string ignored;
    const std::vector<std::string> alpn = {"http/1.1"};
    co_return co_await open_secure(alpn, ignored);
  };
  // Without security requests go as HTTP/1.1 in plain text, each connection opened with an empty
  // ALPN list.
  if (tls == nullptr) {
    auto open_plain = [this]() -> asio::awaitable<std::unique_ptr<ByteStream>> {
      std::string ignored;
      const std::vector<std::string> alpn;
      co_return co_await open_secure(alpn, ignored);
    };
    co_return make_http1_requester(open_plain, host);
  }
  // Only a configured list of exactly "http/1.1" skips HTTP/2; a list that merely contains it
  // still offers h2 below.
  if (tls->alpn == std::vector<std::string>{"http/1.1"}) {
    co_return make_http1_requester(open_http1, host);
  }
  if (reusable_http2()) co_return make_http2_requester(rotating, host, "https");
  std::string negotiated;
  const std::vector<std::string> alpn =
      tls->alpn.empty() ? std::vector<std::string>{"h2", "http/1.1"} : tls->alpn;
  auto first = co_await open_secure(alpn, negotiated);
  if (negotiated == "h2") {
    adopt_http2(std::move(first));
    co_return make_http2_requester(rotating, host, "https");
  }
  // The server picked HTTP/1.1: this connection serves the first request, new ones the rest.
  auto opened = std::make_shared<std::unique_ptr<ByteStream>>(std::move(first));
  co_return make_http1_requester(
      [opened, open_http1]() -> asio::awaitable<std::unique_ptr<ByteStream>> {
        if (*opened) co_return std::move(*opened);
        co_return co_await open_http1();
      },
      host);
}

asio::awaitable<std::unique_ptr<ByteStream>> VlessOutbound::open_tunnel() {
  if (const auto* grpc = std::get_if<config::GrpcSettings>(&settings_.stream.transport)) {
    auto connection = co_await http2_connection();
    // The authority falls back to the TLS or REALITY server name, then the server address.
    const GrpcOptions options{
        .authority = grpc->authority.empty() ? server_name() : grpc->authority,
        .path = grpc_path(grpc->service_name, grpc->multi_mode),
        .scheme = std::holds_alternative<config::NoSecurity>(settings_.stream.security) ? "http"
                                                                                        : "https"};
    co_return co_await GrpcStream::open(*connection, options);
  }
  if (const auto* xhttp = std::get_if<config::XhttpSettings>(&settings_.stream.transport)) {
    XhttpOptions options;
    options.mode = xhttp->mode;
    // Auto mode resolves to stream_one under REALITY and packet_up otherwise.
    if (options.mode == config::XhttpMode::auto_mode) {
      options.mode = std::holds_alternative<config::RealitySettings>(settings_.stream.security)
                         ? config::XhttpMode::stream_one
                         : config::XhttpMode::packet_up;
    }
    options.path = xhttp->path;
    options.host = xhttp->host.empty() ? server_name() : xhttp->host;
    options.scheme =
        std::holds_alternative<config::NoSecurity>(settings_.stream.security) ? "http" : "https";
    for (const auto& [name, value] : xhttp->headers) options.headers.push_back({name, value});
    options.padding_bytes = xhttp->padding_bytes;
    options.no_grpc_header = xhttp->no_grpc_header;
    options.max_each_post_bytes = xhttp->max_each_post_bytes;
    options.min_posts_interval_ms = xhttp->min_posts_interval_ms;
    auto requester = co_await xhttp_requester(options.host);
    co_return co_await XhttpStream::open(std::move(requester), std::move(options));
  }

  // WebSocket and HTTPUpgrade start with an HTTP/1.1 request: a server that picked h2 could
  // not answer it.
  std::vector<std::string> alpn;
  // HTTP/1.1 is forced only where TLS has a configured ALPN list and the transport is not raw; raw
  // keeps the configured list.
  if (const auto* tls = std::get_if<config::TlsSettings>(&settings_.stream.security);
      tls != nullptr && !tls->alpn.empty() &&
      !std::holds_alternative<config::RawSettings>(settings_.stream.transport)) {
    alpn = {"http/1.1"};
  }
  std::string negotiated;
  std::unique_ptr<ByteStream> stream = co_await open_secure(alpn, negotiated);

  if (const auto* ws = std::get_if<config::WsSettings>(&settings_.stream.transport)) {
    // Host order: the transport's own host, then a configured Host header, then the server name
    // through host_header.
    const std::string host = ws->host.empty() ? header_value(ws->headers, "Host") : ws->host;
    // Arguments of a co_await stay named: g++ 12 mishandles temporaries with destructors there.
    const WebSocketOptions options{
        .host = host_header(host), .path = ws->path, .handshake_timeout = handshake_timeout_};
    stream = co_await WebSocketStream::connect(std::move(stream), options);
  } else if (const auto* upgrade =
                 std::get_if<config::HttpUpgradeSettings>(&settings_.stream.transport)) {
    const std::string host =
        upgrade->host.empty() ? header_value(upgrade->headers, "Host") : upgrade->host;
    const HttpUpgradeOptions options{
        .host = host_header(host), .path = upgrade->path, .handshake_timeout = handshake_timeout_};
    stream = co_await HttpUpgradeStream::connect(std::move(stream), options);
  }
  co_return stream;
}

bool VlessOutbound::vision() const {
  // A flow is honoured only over raw TCP; with any other transport it is ignored and connections
  // go as plain VLESS or mux.
  return settings_.settings.flow != config::Flow::none &&
         std::holds_alternative<config::RawSettings>(settings_.stream.transport);
}

asio::awaitable<std::unique_ptr<ByteStream>> VlessOutbound::open_vision(VlessCommand command,
                                                                        const Destination& to) {
  auto tunnel = co_await open_tunnel();
  // The outer session must hand over the socket under it, since VisionStream reads raw bytes below
  // the session after the server's direct.
  auto* security = dynamic_cast<RawHandover*>(tunnel.get());
  if (security == nullptr)
    fail(TransportError::unsupported, "the Vision flow needs TLS or REALITY");
  auto header = encode_vless_request(settings_.settings.uuid, command, to, true);
  auto vless = std::make_unique<VlessStream>(std::move(tunnel), std::move(header));
  co_return std::make_unique<VisionStream>(
      std::move(vless), *security, settings_.settings.uuid, [] {
        std::uint32_t value = 0;
        RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
        return value;
      });
}

bool VlessOutbound::multiplexed() const {
  return settings_.mux.enabled && !vision();
}

std::pair<std::shared_ptr<MuxConnection>, MuxConnection::Opener> VlessOutbound::mux_connection(
    const asio::any_io_executor& executor) {
  // Drops connections that are closed, and those taking no new sessions once their last session
  // has ended.
  std::erase_if(mux_pool_, [](const auto& connection) {
    return connection->closed() ||
           (!connection->accepts_session() && connection->open_sessions() == 0);
  });
  for (const auto& connection : mux_pool_) {
    // A null opener tells the caller that another flow opens or has opened this connection, so it
    // only waits for it.
    if (connection->accepts_session()) return {connection, nullptr};
  }
  auto connection = std::make_shared<MuxConnection>(executor, mux_limits_);
  mux_pool_.push_back(connection);
  auto open = [this, connection]() -> asio::awaitable<void> {
    // Whatever ends the opening early (the flow's cancellation) fails the waiting sessions.
    struct Opening {
      MuxConnection& connection;
      bool done = false;
      ~Opening() {
        if (!done) {
          connection.fail_open(boost::system::system_error(asio::error::operation_aborted));
        }
      }
    } opening{*connection};
    // Only system_error is caught here; any other exception leaves done false, so the guard fails
    // the waiting sessions with operation_aborted as it propagates.
    try {
      auto tunnel = co_await open_tunnel();
      // The mux command writes no address, so the empty destination never reaches the header.
      auto header = encode_vless_request(settings_.settings.uuid, VlessCommand::mux, Destination{});
      connection->start(std::make_unique<VlessStream>(std::move(tunnel), std::move(header)));
    } catch (const boost::system::system_error& error) {
      connection->fail_open(error);
    }
    opening.done = true;
  };
  return {connection, std::move(open)};
}

asio::awaitable<std::unique_ptr<ByteStream>> VlessOutbound::connect(const Destination& to) {
  // Vision takes precedence, and multiplexed is false under it, so the two paths never combine.
  if (vision()) co_return co_await open_vision(VlessCommand::tcp, to);
  if (multiplexed()) {
    const auto executor = co_await asio::this_coro::executor;
    auto [connection, open] = mux_connection(executor);
    co_return co_await connection->open_stream(to, std::move(open));
  }
  auto tunnel = co_await open_tunnel();
  auto header = encode_vless_request(settings_.settings.uuid, VlessCommand::tcp, to);
  co_return std::make_unique<VlessStream>(std::move(tunnel), std::move(header));
}

asio::awaitable<std::unique_ptr<DatagramPath>> VlessOutbound::open_udp(const Destination& first) {
  // Servers refuse the UDP command under the flow: UDP goes as XUDP on the mux command.
  if (vision()) {
    // With the mux command the header carries no address, so `first` does not appear in it.
    auto stream = co_await open_vision(VlessCommand::mux, first);
    co_return std::make_unique<XudpDatagramPath>(std::move(stream));
  }
  if (multiplexed()) {
    const auto executor = co_await asio::this_coro::executor;
    auto [connection, open] = mux_connection(executor);
    co_return co_await connection->open_datagrams(first, std::move(open));
  }
  auto tunnel = co_await open_tunnel();
  // One stream per association, bound to `first`: VlessDatagramPath drops packets sent to any
  // other end.
  auto header = encode_vless_request(settings_.settings.uuid, VlessCommand::udp, first);
  co_return std::make_unique<VlessDatagramPath>(
      std::make_unique<VlessStream>(std::move(tunnel), std::move(header)), first);
}

}  // namespace zelmor::engine
