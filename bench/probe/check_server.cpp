// The probe benchmark's stand-in for the outside check services: answers the captive-portal,
// robots.txt and CDN-trace checks over HTTP (port 80) and HTTPS (port 443) on one address,
// every connection concurrently, until it is terminated.
//
//   zelmor_probe_check_server <address> <certificate-chain.pem> <key.pem>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// The request line is matched with a trailing space, so a query string or a longer path (such as
// "GET /robots.txt?x ") gets the 404. The length header is the body's byte count, 8 for
// "success\n".
std::string answer(const std::string& head) {
  std::string body;
  if (head.starts_with("GET /success.txt ")) {
    body = "success\n";
  } else if (head.starts_with("GET /robots.txt ")) {
    body = "User-agent: *\nDisallow: /search\n";
  } else if (head.starts_with("GET /cdn-cgi/trace ")) {
    body = "ip=10.201.0.1\ncolo=TST\n";
  } else {
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

template <typename Stream>
asio::awaitable<void> exchange(Stream& stream) {
  std::string head;
  std::array<char, 2048> buffer{};
  // Reads until the blank line ending the headers or until at least 16384 bytes have arrived; a
  // request body is ignored, and a peer closing early throws, which ends only this connection.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const auto n = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    head.append(buffer.data(), n);
  }
  co_await asio::async_write(stream, asio::buffer(answer(head)), asio::use_awaitable);
}

asio::awaitable<void> serve_plain(tcp::acceptor& acceptor) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    // The coroutine lambda captures nothing and takes the socket by value, so each connection
    // lives in its own frame while the loop goes back to accepting; its errors are dropped.
    asio::co_spawn(
        acceptor.get_executor(),
        [](tcp::socket peer) -> asio::awaitable<void> {
          co_await exchange(peer);
        }(std::move(socket)),
        [](std::exception_ptr) {});
  }
}

asio::awaitable<void> serve_tls(tcp::acceptor& acceptor, ssl::context& context) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(
        acceptor.get_executor(),
        [](ssl::stream<tcp::socket> peer) -> asio::awaitable<void> {
          // A failed handshake ends only that connection.
          co_await peer.async_handshake(ssl::stream_base::server, asio::use_awaitable);
          co_await exchange(peer);
        }(ssl::stream<tcp::socket>(std::move(socket), context)),
        [](std::exception_ptr) {});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <address> <chain.pem> <key.pem>\n", argv[0]);
    return 2;
  }
  try {
    // One thread runs every coroutine, so connections interleave rather than run in parallel.
    asio::io_context io(1);
    ssl::context context(ssl::context::tls_server);
    // A missing or unreadable file, a bad address or a port that cannot be bound throws, and the
    // server exits with 1.
    context.use_certificate_chain_file(argv[2]);
    context.use_private_key_file(argv[3], ssl::context::pem);
    const auto address = asio::ip::make_address(argv[1]);
    tcp::acceptor plain(io, tcp::endpoint(address, 80));
    tcp::acceptor secure(io, tcp::endpoint(address, 443));
    // SIGINT or SIGTERM stops the context, so run returns and the server exits with 0.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    // An error in either accept loop ends that loop silently while the other keeps serving.
    asio::co_spawn(io, serve_plain(plain), [](std::exception_ptr) {});
    asio::co_spawn(io, serve_tls(secure, context), [](std::exception_ptr) {});
    io.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "check server: %s\n", error.what());
    return 1;
  }
  return 0;
}
