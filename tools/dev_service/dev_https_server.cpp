/*
 * Serves HTTPS with Beast over Asio SSL using C++20 coroutines. start() spawns acceptLoop on the
 * io_context. Each accepted socket is wrapped in a TLS stream and given its own detached serve
 * coroutine, which does the handshake and then loops: read a request, copy it into a DevRequest,
 * pass it to DevServiceState::handle, and write the DevResponse back. The coroutines share the
 * single DevServiceState and the TLS context by reference, so both must outlive them. The
 * constructor loads the certificate and key so the context is ready before start().
 */
#include "tools/dev_service/dev_https_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <iostream>

namespace zelmor::dev {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A body larger than 64 KiB makes async_read fail; the exception ends only that connection.
constexpr std::size_t kMaxRequestBody = 64 * 1024;

asio::awaitable<void> serve(beast::ssl_stream<beast::tcp_stream> stream, DevServiceState& service) {
  // When the tcp_stream deadline expires, the pending operation is cancelled and the coroutine
  // throws, so a stalled handshake is dropped after 10 seconds.
  beast::get_lowest_layer(stream).expires_after(10s);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  beast::flat_buffer buffer;
  // Caps each connection at 1000 requests, after which it is shut down like a closed keep-alive
  // connection.
  for (int served = 0; served < 1000; ++served) {
    // A parser handles one message, so a new one is made per request; the buffer lives outside the
    // loop so bytes read past one request carry over to the next.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    const auto& message = parser.get();

    DevRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      std::string name(field.name_string());
      // Header names are lowercased so the service can look up "authorization" or
      // "idempotency-key" in any case; with a repeated header the last value wins.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(field.value());
    }
    request.body = message.body();
    const DevResponse answer = service.handle(request);
    // Only the path before '?' is logged, so query strings do not appear in the output.
    std::cout << request.method << ' ' << request.target.substr(0, request.target.find('?'))
              << " -> " << answer.status << std::endl;

    http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                               message.version()};
    response.set(http::field::server, "zelmor-dev-service");
    if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
    // Service headers are set after the fixed ones, so a service header with the same name
    // replaces them.
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = answer.body;
    response.keep_alive(message.keep_alive());
    // prepare_payload sets Content-Length from the body, after keep_alive has been decided.
    response.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await http::async_write(stream, response, asio::use_awaitable);
    // A client that asked to close gets its response, then the loop ends and TLS shuts down.
    if (!response.keep_alive()) break;
  }
  beast::get_lowest_layer(stream).expires_after(5s);
  // as_tuple turns shutdown errors, which are common when the peer has already gone, into a value
  // instead of an exception.
  auto [ignored] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  (void)ignored;
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::ssl::context& tls,
                                 DevServiceState& service) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    // The stream keeps a reference to `tls`, which is the server's member context.
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(stream), service),
                   [](std::exception_ptr error) {
                     // A client that goes away or fails the handshake ends only its connection.
                     if (!error) return;
                     try {
                       // Rethrown only so it can be caught by type; std::exception failures are
                       // dropped silently.
                       std::rethrow_exception(error);
                     } catch (const std::exception&) {
                     }
                   });
  }
}

}  // namespace

// acceptor_(io, endpoint) opens, binds and listens right away and throws if binding fails, so
// port() is valid straight after construction, for example when the endpoint asks for port 0.
DevHttpsServer::DevHttpsServer(asio::io_context& io, const tcp::endpoint& endpoint,
                               const DevCertificates& certificates, DevServiceState& service)
    : io_(io), tls_(asio::ssl::context::tls_server), acceptor_(io, endpoint), service_(service) {
  // Disables SSLv2, SSLv3, TLS 1.0 and TLS 1.1, leaving TLS 1.2 and newer.
  tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  // The chain holds only the server certificate, so clients must already trust the CA PEM.
  tls_.use_certificate_chain(asio::buffer(certificates.serverCertificatePem));
  tls_.use_private_key(asio::buffer(certificates.serverKeyPem), asio::ssl::context::pem);
}

void DevHttpsServer::start() {
  // If acceptLoop throws, for example because the acceptor was closed, the error is printed and no
  // new connections are accepted; serve coroutines already running continue.
  asio::co_spawn(io_, acceptLoop(acceptor_, tls_, service_), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::cerr << "dev service stopped accepting: " << e.what() << std::endl;
    }
  });
}

}  // namespace zelmor::dev
