#pragma once

#include "net/byte_stream.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zelmor::engine {

struct HttpUpgradeOptions {
  std::string host;  // the Host header
  std::string path;  // the request target, "/" when empty
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
};

// The HTTPUpgrade transport: an HTTP/1.1 request with "Upgrade: websocket", a 101 answer, and
// from then on raw bytes in both directions (no WebSocket framing).
class HttpUpgradeStream final : public ByteStream {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Throws TransportError::upgrade_refused on any answer but 101, bad_response on a malformed
  // or oversized answer head, timed_out when none comes in time.
  static boost::asio::awaitable<std::unique_ptr<HttpUpgradeStream>> connect(
      std::unique_ptr<ByteStream> lower, const HttpUpgradeOptions& options);

  HttpUpgradeStream(Key, std::unique_ptr<ByteStream> lower, std::vector<std::byte> early);

  boost::asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override {
    return lower_->write(data);
  }
  boost::asio::awaitable<void> shutdown_write() override { return lower_->shutdown_write(); }
  void close() override { lower_->close(); }

 private:
  std::unique_ptr<ByteStream> lower_;
  std::vector<std::byte> early_;  // bytes that came with the answer head
  std::size_t early_offset_ = 0;
};

}  // namespace zelmor::engine
