#include "outbound/vless_outbound.hpp"

#include "outbound/vless_datagram_path.hpp"
#include "outbound/vless_header.hpp"
#include "outbound/vless_stream.hpp"
#include "transport/http_upgrade_stream.hpp"
#include "transport/tls_stream.hpp"
#include "transport/transport_error.hpp"
#include "transport/websocket_stream.hpp"

#include <boost/asio/ip/address.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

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
                             std::chrono::milliseconds handshake_timeout)
    : tag_(std::move(tag)),
      settings_(std::move(settings)),
      dialer_(std::move(dialer)),
      tls_(std::move(tls)),
      handshake_timeout_(handshake_timeout) {}

std::optional<std::string> VlessOutbound::unsupported_feature(
    const config::VlessOutbound& settings) {
  if (std::holds_alternative<config::RealitySettings>(settings.stream.security)) return "REALITY";
  if (std::holds_alternative<config::GrpcSettings>(settings.stream.transport)) {
    return "the gRPC transport";
  }
  if (std::holds_alternative<config::XhttpSettings>(settings.stream.transport)) {
    return "the XHTTP transport";
  }
  if (settings.settings.flow != config::Flow::none) return "the Vision flow";
  return std::nullopt;
}

std::string VlessOutbound::host_header(const std::string& configured) const {
  if (!configured.empty()) return configured;
  if (const auto* tls = std::get_if<config::TlsSettings>(&settings_.stream.security);
      tls != nullptr && !tls->server_name.empty()) {
    return tls->server_name;
  }
  return settings_.settings.address;
}

asio::awaitable<std::unique_ptr<ByteStream>> VlessOutbound::open_tunnel() {
  if (auto feature = unsupported_feature(settings_)) {
    fail(TransportError::unsupported, "VLESS with " + *feature + " is not supported yet");
  }
  const auto& server = settings_.settings;
  Destination endpoint;
  boost::system::error_code literal_error;
  const auto literal = asio::ip::make_address(server.address, literal_error);
  if (literal_error) {
    endpoint.host = server.address;
  } else {
    endpoint.host = literal;
  }
  endpoint.port = server.port;
  std::unique_ptr<ByteStream> stream = co_await dialer_->connect(endpoint);

  if (const auto* tls = std::get_if<config::TlsSettings>(&settings_.stream.security)) {
    TlsOptions options;
    options.server_name = tls->server_name.empty() ? server.address : tls->server_name;
    options.alpn = tls->alpn;
    options.handshake_timeout = handshake_timeout_;
    // WebSocket and HTTPUpgrade start with an HTTP/1.1 request: a server that picked h2 could
    // not answer it.
    const bool http1_only =
        !std::holds_alternative<config::RawSettings>(settings_.stream.transport);
    if (http1_only && !options.alpn.empty()) options.alpn = {"http/1.1"};
    // The fingerprint names a browser's ClientHello; this engine sends OpenSSL's own.
    stream = co_await TlsStream::connect(std::move(stream), *tls_, options);
  }

  if (const auto* ws = std::get_if<config::WsSettings>(&settings_.stream.transport)) {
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

asio::awaitable<std::unique_ptr<ByteStream>> VlessOutbound::connect(const Destination& to) {
  auto tunnel = co_await open_tunnel();
  auto header = encode_vless_request(settings_.settings.uuid, VlessCommand::tcp, to);
  co_return std::make_unique<VlessStream>(std::move(tunnel), std::move(header));
}

asio::awaitable<std::unique_ptr<DatagramPath>> VlessOutbound::open_udp(const Destination& first) {
  auto tunnel = co_await open_tunnel();
  auto header = encode_vless_request(settings_.settings.uuid, VlessCommand::udp, first);
  co_return std::make_unique<VlessDatagramPath>(
      std::make_unique<VlessStream>(std::move(tunnel), std::move(header)), first);
}

}  // namespace zelmor::engine
