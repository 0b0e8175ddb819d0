// zelmor-protocol-peer: a test server for the VLESS transports and security layers that no
// packaged server offers here (gRPC, XHTTP, REALITY, the Vision flow). Tests start it on
// loopback or inside their own network namespaces; it relays only to loopback and to the
// networks named with --allow.
//
//   zelmor-protocol-peer --listen 127.0.0.1 --port 4443 --user <uuid>
//       [--transport raw|grpc|xhttp] [--security none|tls|reality] [--cert F --key F]
//       [--service NAME] [--path /P] [--allow CIDR]... [--host NAME=IP]... [--flow vision]
//       [--reality-private-key B64URL --short-id HEX... --server-name NAME...
//        --min-client-version X.Y.Z --reality-wrong-signature --reality-foreign-certificate]
#include "tools/protocol_peer/peer_grpc.hpp"
#include "tools/protocol_peer/peer_options.hpp"
#include "tools/protocol_peer/peer_reality.hpp"
#include "tools/protocol_peer/peer_xhttp.hpp"

#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <iostream>

namespace zelmor::peer {
namespace {

using asio::ip::tcp;

int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned in_length, void* arg) {
  const auto& options = *static_cast<const PeerOptions*>(arg);
  // The client's order decides among what this transport speaks.
  for (unsigned at = 0; at < in_length;) {
    const unsigned length = in[at];
    if (at + 1 + length > in_length) break;
    const std::string_view name(reinterpret_cast<const char*>(in + at + 1), length);
    // The real site behind REALITY is a web server: it speaks both.
    const bool site = options.security == Security::reality;
    const bool h2 = name == "h2" && (options.transport != Transport::raw || site);
    const bool h1 = name == "http/1.1" && (options.transport == Transport::xhttp || site);
    if (h2 || h1) {
      *out = in + at + 1;
      *out_length = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
    at += 1 + length;
  }
  return options.transport == Transport::grpc ? SSL_TLSEXT_ERR_ALERT_FATAL : SSL_TLSEXT_ERR_NOACK;
}

// What runs over the secured connection: VLESS directly, or the HTTP transports.
asio::awaitable<void> serve_transport(std::shared_ptr<Conn> conn, bool h2,
                                      const PeerOptions& options, XhttpSessions& sessions) {
  switch (options.transport) {
    case Transport::raw:
      co_await serve_vless(conn, options.policy);
      break;
    case Transport::grpc: {
      auto executor = co_await asio::this_coro::executor;
      auto server = std::make_shared<H2Server>(
          conn, executor, [&options](std::shared_ptr<H2Exchange> exchange) {
            return serve_grpc(std::move(exchange), options.service, options.policy);
          });
      co_await server->run();
      break;
    }
    case Transport::xhttp:
      co_await serve_xhttp(conn, h2, options, sessions);
      break;
  }
}

asio::awaitable<void> serve_client(tcp::socket socket, const PeerOptions& options,
                                   asio::ssl::context& tls, XhttpSessions& sessions) {
  try {
    socket.set_option(tcp::no_delay(true));
    switch (options.security) {
      case Security::none:
        co_await serve_transport(std::make_shared<TcpConn>(std::move(socket)),
                                 options.transport == Transport::grpc, options, sessions);
        break;
      case Security::tls: {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        const unsigned char* alpn = nullptr;
        unsigned alpn_length = 0;
        SSL_get0_alpn_selected(stream.native_handle(), &alpn, &alpn_length);
        const bool h2 = std::string_view(reinterpret_cast<const char*>(alpn), alpn_length) == "h2";
        co_await serve_transport(std::make_shared<TlsConn>(std::move(stream)), h2, options,
                                 sessions);
        break;
      }
      case Security::reality: {
        auto conn = co_await accept_reality(std::move(socket), options, tls);
        // REALITY never negotiates ALPN: HTTP/2 is spoken by prior knowledge.
        if (conn) co_await serve_transport(conn, true, options, sessions);
        break;
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "peer: connection ended: " << error.what() << "\n";
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const PeerOptions& options,
                                  asio::ssl::context& tls, XhttpSessions& sessions) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve_client(std::move(socket), options, tls, sessions),
                   [](std::exception_ptr) {});
  }
}

}  // namespace
}  // namespace zelmor::peer

int main(int argc, char** argv) {
  using namespace zelmor::peer;
  PeerOptions options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "zelmor-protocol-peer: " << error.what() << "\n";
    return 2;
  }
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  if (!options.cert.empty()) {
    tls.use_certificate_chain_file(options.cert);
    tls.use_private_key_file(options.key, asio::ssl::context::pem);
  }
  // REALITY never answers ALPN; its refused visitors reach the real site, which does.
  if (options.security == Security::tls || options.security == Security::reality) {
    SSL_CTX_set_alpn_select_cb(tls.native_handle(), &select_alpn, &options);
  }
  if (options.security == Security::reality) {
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
  }
  XhttpSessions sessions;
  asio::ip::tcp::acceptor acceptor(
      io, asio::ip::tcp::endpoint(asio::ip::make_address(options.listen), options.port));
  asio::co_spawn(io, accept_loop(acceptor, options, tls, sessions), [](std::exception_ptr error) {
    if (error) std::cerr << "peer: accept loop ended\n";
  });
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  std::cout << "listening on " << options.listen << ":" << acceptor.local_endpoint().port()
            << std::endl;
  io.run();
  return 0;
}
