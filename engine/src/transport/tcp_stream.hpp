#pragma once

#include "net/byte_stream.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace zelmor::engine {

// A connected TCP socket as a ByteStream: the bottom layer of every outbound.
class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> wait_readable() override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override;
  boost::asio::awaitable<ReadOutcome> try_read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<boost::system::error_code> try_write(
      std::span<const std::byte> data) override;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
  // What a readiness wait ended with: a wait reports nothing, the read after it does.
  boost::system::error_code wait_result_;
};

}  // namespace zelmor::engine
