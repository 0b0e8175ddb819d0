#pragma once

#include "support/test_pki.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <string>
#include <thread>

namespace zelmor::test {

// Echo servers for TCP and UDP on 127.0.0.1, on a thread of their own; with a test PKI also a
// TLS echo server (its certificate from the PKI).
class EchoPeers {
  using tcp = boost::asio::ip::tcp;
  using udp = boost::asio::ip::udp;

 public:
  // Port 0 lets the OS pick a free port per socket; the TLS acceptor is bound even without a PKI,
  // but then nothing accepts on it.
  explicit EchoPeers(const TestPki* pki = nullptr)
      : tcp_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        tls_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        udp_(io_, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        context_(boost::asio::ssl::context::tls_server) {
    // Each loop's completion handler discards its exception, so a failing loop ends without a
    // report.
    boost::asio::co_spawn(io_, tcp_loop(tcp_), [](std::exception_ptr) {});
    if (pki != nullptr) {
      // Certificate and key are loaded before the TLS loop is spawned and before the thread
      // starts, so no handshake sees an empty context.
      context_.use_certificate_chain_file(pki->chain_pem().string());
      context_.use_private_key_file(pki->server_key().string(), boost::asio::ssl::context::pem);
      boost::asio::co_spawn(io_, tls_loop(tls_, context_), [](std::exception_ptr) {});
    }
    boost::asio::co_spawn(io_, udp_loop(udp_), [](std::exception_ptr) {});
    // The thread starts last, after every loop is queued, so run() has pending work and does not
    // return at once.
    thread_ = std::thread([this] { io_.run(); });
  }
  // A TLS 1.3 echo server: traffic that the Vision flow sends direct.
  std::uint16_t tls_port() const { return tls_.local_endpoint().port(); }
  ~EchoPeers() {
    // stop() makes run() return despite the endless loops; without it join() would block forever.
    io_.stop();
    thread_.join();
  }
  std::uint16_t tcp_port() const { return tcp_.local_endpoint().port(); }
  std::uint16_t udp_port() const { return udp_.local_endpoint().port(); }

 private:
  static boost::asio::awaitable<void> tcp_loop(tcp::acceptor& acceptor) {
    for (;;) {
      auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(
          acceptor.get_executor(),
          [](tcp::socket peer) -> boost::asio::awaitable<void> {
            // Each connection has its own 16 KiB buffer, and a read of n bytes is written back
            // whole before the next read; the loop ends when a read or write throws, for example
            // at end of stream.
            std::array<char, 16384> buffer{};
            for (;;) {
              const auto n = co_await peer.async_read_some(boost::asio::buffer(buffer),
                                                           boost::asio::use_awaitable);
              co_await boost::asio::async_write(peer, boost::asio::buffer(buffer.data(), n),
                                                boost::asio::use_awaitable);
            }
          }(std::move(socket)),
          [](std::exception_ptr) {});
    }
  }
  static boost::asio::awaitable<void> tls_loop(tcp::acceptor& acceptor,
                                               boost::asio::ssl::context& context) {
    for (;;) {
      auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(
          acceptor.get_executor(),
          [](boost::asio::ssl::stream<tcp::socket> peer) -> boost::asio::awaitable<void> {
            // The server-side handshake must finish before any echo; a failed handshake ends just
            // this connection.
            co_await peer.async_handshake(boost::asio::ssl::stream_base::server,
                                          boost::asio::use_awaitable);
            std::array<char, 16384> buffer{};
            for (;;) {
              const auto n = co_await peer.async_read_some(boost::asio::buffer(buffer),
                                                           boost::asio::use_awaitable);
              co_await boost::asio::async_write(peer, boost::asio::buffer(buffer.data(), n),
                                                boost::asio::use_awaitable);
            }
          }(boost::asio::ssl::stream<tcp::socket>(std::move(socket), context)),
          [](std::exception_ptr) {});
    }
  }
  static boost::asio::awaitable<void> udp_loop(udp::socket& socket) {
    // 65536 bytes holds any UDP payload, so no datagram is cut short.
    std::array<char, 65536> buffer{};
    for (;;) {
      udp::endpoint from;
      const auto n = co_await socket.async_receive_from(boost::asio::buffer(buffer), from,
                                                        boost::asio::use_awaitable);
      // A reply is the datagram with a 5-byte prefix: "first" comes back as "echo:first".
      const std::string reply = "echo:" + std::string(buffer.data(), n);
      co_await socket.async_send_to(boost::asio::buffer(reply), from, boost::asio::use_awaitable);
    }
  }

  // io_ is declared first, so it is constructed before and destroyed after the sockets bound to
  // it.
  boost::asio::io_context io_;
  tcp::acceptor tcp_;
  tcp::acceptor tls_;
  udp::socket udp_;
  boost::asio::ssl::context context_;
  std::thread thread_;
};

}  // namespace zelmor::test
