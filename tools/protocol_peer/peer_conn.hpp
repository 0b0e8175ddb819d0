#pragma once

// What the protocol peer's handlers read from and write to: a byte pipe to one client, over
// TCP, TLS, an HTTP/2 stream or an XHTTP session. Written for the peer alone (it shares no
// code with the engine's client side, so that a misreading of a protocol on one side shows up
// as a failure instead of cancelling out).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelmor::peer {

namespace asio = boost::asio;

class Conn {
 public:
  virtual ~Conn() = default;
  // Some bytes, or 0 at the client's end of data. Throws on failures.
  virtual asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  virtual asio::awaitable<void> write(std::span<const std::uint8_t> data) = 0;
  // No more data towards the client (end of the response); default: nothing to say.
  virtual asio::awaitable<void> finish() { co_return; }
  virtual void close() = 0;
  // The TCP socket below the security layer, for the Vision flow's raw downlink.
  virtual asio::ip::tcp::socket* raw_socket() { return nullptr; }
};

class TcpConn final : public Conn {
 public:
  explicit TcpConn(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override;
  asio::awaitable<void> finish() override;
  void close() override;
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

class TlsConn final : public Conn {
 public:
  explicit TlsConn(asio::ssl::stream<asio::ip::tcp::socket> stream) : stream_(std::move(stream)) {}
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override;
  void close() override;
  asio::ip::tcp::socket* raw_socket() override { return &stream_.next_layer(); }
  asio::ssl::stream<asio::ip::tcp::socket>& stream() { return stream_; }

 private:
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

// Reads exactly `out.size()` bytes; false when the data ends first.
asio::awaitable<bool> read_exact(Conn& conn, std::span<std::uint8_t> out);

}  // namespace zelmor::peer
