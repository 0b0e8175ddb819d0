/*
 * Serves fixed answers over HTTP on port 80 and HTTPS on port 443 of one address, all from a
 * private io_context on its own thread. The constructor loads the certificate chain and key and
 * can cap TLS at version 1.2. It then opens both acceptors, inside a network namespace when one is
 * given, spawns an accept loop for each, and starts the thread. The destructor stops the context
 * and joins the thread. The portal body is the only state shared between the test thread and the
 * server thread, and a mutex guards it.
 */
#include "support/check_servers.hpp"

#include "support/netns_pair.hpp"
#include "support/test_pki.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <mutex>
#include <thread>

namespace zelmor::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// Built on the first call; the returned reference stays valid for the rest of the program.
const std::vector<std::string>& check_service_names() {
  static const std::vector<std::string> names = {"detectportal.firefox.com", "www.google.com",
                                                 "www.cloudflare.com"};
  return names;
}

namespace {

// Guarded by a mutex because set_portal_body runs on the test thread while connections read the
// body on the server thread.
class PortalBody {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  void set(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

 private:
  mutable std::mutex mutex_;
  std::string body_ = "success\n";
};

// Only the request line's prefix is matched, and the trailing space keeps a longer path from
// matching. Anything else gets 404 "not found". With the default body, the answer is "HTTP/1.1 200
// OK", then Content-Length: 8 and Connection: close, then "success\n".
std::string answer(const std::string& request, const std::string& portal_body) {
  std::string body = "not found";
  int status = 404;
  if (request.starts_with("GET /success.txt ")) {
    body = portal_body;
    status = 200;
  } else if (request.starts_with("GET /robots.txt ")) {
    body = "# robots\n  User-agent: *\nDisallow: /search\n";
    status = 200;
  } else if (request.starts_with("GET /cdn-cgi/trace ")) {
    body = "fl=1\nip=10.200.0.2\ncolo=TST\n";
    status = 200;
  }
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// Reads until the blank line that ends the headers, or until at least 16384 bytes have arrived. An
// end of stream or read error throws, which ends only that connection's coroutine.
template <typename Stream>
asio::awaitable<std::string> read_head(Stream& stream) {
  std::string head;
  std::array<char, 2048> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const auto n = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    head.append(buffer.data(), n);
  }
  co_return head;
}

// Each connection runs in its own coroutine, so a slow client does not hold up accepts. The body
// is copied when the connection is accepted, so a later set_portal_body only affects connections
// accepted afterwards.
asio::awaitable<void> serve_plain(tcp::acceptor& acceptor, const PortalBody& portal) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(
        acceptor.get_executor(),
        [](tcp::socket peer, std::string body) -> asio::awaitable<void> {
          const auto head = co_await read_head(peer);
          co_await asio::async_write(peer, asio::buffer(answer(head, body)), asio::use_awaitable);
        }(std::move(socket), portal.get()),
        [](std::exception_ptr) {});
  }
}

// Same answers after a server-side handshake, but with an empty portal body, so /success.txt over
// HTTPS returns 200 with Content-Length 0.
asio::awaitable<void> serve_tls(tcp::acceptor& acceptor, ssl::context& context) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(
        acceptor.get_executor(),
        [](ssl::stream<tcp::socket> peer) -> asio::awaitable<void> {
          co_await peer.async_handshake(ssl::stream_base::server, asio::use_awaitable);
          const auto head = co_await read_head(peer);
          co_await asio::async_write(peer, asio::buffer(answer(head, "")), asio::use_awaitable);
        }(ssl::stream<tcp::socket>(std::move(socket), context)),
        [](std::exception_ptr) {});
  }
}

}  // namespace

// Kept on the heap behind state_, so the thread's reference to it stays valid for the object's
// whole life.
struct CheckServers::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  std::unique_ptr<tcp::acceptor> http;
  std::unique_ptr<tcp::acceptor> https;
  PortalBody portal;
  std::thread thread;
};

CheckServers::CheckServers(const Options& options, const TestPki& pki)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.tls.use_certificate_chain_file(pki.chain_pem().string());
  s.tls.use_private_key_file(pki.server_key().string(), ssl::context::pem);
  // Sets the maximum protocol on the underlying OpenSSL context; the minimum is left unchanged.
  if (options.tls12_only) SSL_CTX_set_max_proto_version(s.tls.native_handle(), TLS1_2_VERSION);
  const auto address = asio::ip::make_address(options.address);
  const auto open = [&] {
    s.http = std::make_unique<tcp::acceptor>(s.io, tcp::endpoint(address, 80));
    s.https = std::make_unique<tcp::acceptor>(s.io, tcp::endpoint(address, 443));
  };
  // Sockets made inside a namespace stay there.
  if (options.netns) {
    run_in_netns(*options.netns, open);
  } else {
    open();
  }
  // The accept loops are queued before the thread starts running the context. Their errors,
  // including the ones raised when stop() abandons them, are ignored.
  asio::co_spawn(s.io, serve_plain(*s.http, s.portal), [](std::exception_ptr) {});
  asio::co_spawn(s.io, serve_tls(*s.https, s.tls), [](std::exception_ptr) {});
  // run() does not return on its own, because an accept is always pending; only stop() in the
  // destructor ends it.
  s.thread = std::thread([&s] { s.io.run(); });
}

CheckServers::~CheckServers() {
  // stop() makes run() return; the join must finish before State and its acceptors are destroyed.
  state_->io.stop();
  state_->thread.join();
}

void CheckServers::set_portal_body(const std::string& body) {
  state_->portal.set(body);
}

}  // namespace zelmor::test
