#pragma once

#include "net/byte_stream.hpp"
#include "transport/stream_adapter.hpp"

#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace zelmor::engine {

struct WebSocketOptions {
  std::string host;  // the Host header
  std::string path;  // the request target, "/" when empty
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
};

// A WebSocket client over any ByteStream; the proxied bytes travel as binary messages.
class WebSocketStream final : public ByteStream {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Runs the HTTP upgrade; throws TransportError::upgrade_refused when the server answers with
  // anything but 101, timed_out when it does not answer in time.
  static boost::asio::awaitable<std::unique_ptr<WebSocketStream>> connect(
      std::unique_ptr<ByteStream> lower, const WebSocketOptions& options);

  WebSocketStream(Key, std::unique_ptr<ByteStream> lower);

  boost::asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  // WebSocket has no half close: the stream stays open for the peer's answer until close().
  boost::asio::awaitable<void> shutdown_write() override { co_return; }
  void close() override { lower_->close(); }

 private:
  std::unique_ptr<ByteStream> lower_;
  boost::beast::websocket::stream<StreamAdapter> socket_;
};

}  // namespace zelmor::engine
