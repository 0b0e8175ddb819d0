#pragma once

// What the engine's fuzz targets that drive coroutines share: a peer's bytes as a stream, and
// one DNS-over-HTTPS server on loopback to name.

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "config/config.hpp"
#include "net/byte_stream.hpp"

namespace zelmor::engine::fuzz {

// Hands out `bytes` in reads of at most `step` bytes, then ends; writes are dropped.
class PeerStream final : public ByteStream {
 public:
  PeerStream(boost::asio::any_io_executor executor, std::vector<std::byte> bytes, std::size_t step)
      : executor_(std::move(executor)), bytes_(std::move(bytes)), step_(step) {}
  boost::asio::any_io_executor get_executor() override { return executor_; }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    if (at_ == bytes_.size()) throw boost::system::system_error(boost::asio::error::eof);
    const std::size_t n = std::min({buffer.size(), bytes_.size() - at_, step_});
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return n;
  }
  boost::asio::awaitable<void> write(std::span<const std::byte>) override { co_return; }
  boost::asio::awaitable<void> shutdown_write() override { co_return; }
  void close() override { at_ = bytes_.size(); }

 private:
  boost::asio::any_io_executor executor_;
  std::vector<std::byte> bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

inline config::DnsServer loopback_doh_server() {
  config::DnsServer server;
  server.kind = config::DnsServer::Kind::https;
  server.endpoint.host = boost::asio::ip::make_address("127.0.0.1");
  server.endpoint.port = 443;
  server.path = "/dns-query";
  server.text = "https://127.0.0.1/dns-query";
  return server;
}

}  // namespace zelmor::engine::fuzz
