/*
 * Wraps a ByteStream in a Beast WebSocket client. connect builds the stream and runs the HTTP
 * upgrade under a deadline that closes the lower stream when it passes, then turns handshake
 * failures into TransportError values. After that, read_some and write move bytes as binary
 * messages on socket_, which is constructed from *lower_; lower_ is declared first, so it exists
 * by then.
 */
#include "transport/websocket_stream.hpp"

#include "transport/deadline.hpp"
#include "transport/transport_error.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

WebSocketStream::WebSocketStream(Key, std::unique_ptr<ByteStream> lower)
    : lower_(std::move(lower)), socket_(*lower_) {}

asio::awaitable<std::unique_ptr<WebSocketStream>> WebSocketStream::connect(
    std::unique_ptr<ByteStream> lower, const WebSocketOptions& options) {
  auto stream = std::make_unique<WebSocketStream>(Key{}, std::move(lower));
  auto& socket = stream->socket_;
  // Every message goes out as binary, so arbitrary bytes are never held to the UTF-8 rule of text
  // frames.
  socket.binary(true);
  // The decorator runs on the upgrade request and sets its User-Agent header.
  socket.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(boost::beast::http::field::user_agent, "Mozilla/5.0");
  }));
  // An empty path is no valid request target, so the root is requested instead.
  const std::string path = options.path.empty() ? std::string("/") : options.path;

  ByteStream& lower_stream = *stream->lower_;
  // If the handshake outlasts handshake_timeout, the deadline closes the lower stream and the
  // pending handshake fails. The lambda's reference stays valid because stream owns lower_ for the
  // whole coroutine.
  Deadline deadline(lower_stream.get_executor(), options.handshake_timeout,
                    [&lower_stream] { lower_stream.close(); });
  websocket::response_type response;
  try {
    co_await socket.async_handshake(response, options.host, path, asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    // Checked first: closing the stream makes the handshake fail with some I/O error, and that
    // error would otherwise pass through unchanged.
    if (deadline.expired()) fail(TransportError::timed_out, "WebSocket handshake");
    if (error.code() == websocket::error::upgrade_declined) {
      fail(TransportError::upgrade_refused,
           "WebSocket upgrade answered with HTTP " + std::to_string(response.result_int()));
    }
    // Other failures that still left a status other than 0 or 101 in response count as refusals
    // too; every other error is rethrown as it came.
    if (response.result_int() != 0 && response.result_int() != 101) {
      fail(TransportError::upgrade_refused,
           "WebSocket upgrade answered with HTTP " + std::to_string(response.result_int()));
    }
    throw;
  }
  co_return stream;
}

asio::awaitable<std::size_t> WebSocketStream::read_some(std::span<std::byte> buffer) {
  // Returning early keeps a 0 from the loop below meaning only an empty message, never an empty
  // buffer.
  if (buffer.empty()) co_return 0;
  for (;;) {
    std::size_t count = 0;
    try {
      count = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                               asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
      // A close from the peer becomes asio eof, the same error a plain socket gives at its end.
      if (error.code() == websocket::error::closed) {
        throw boost::system::system_error(asio::error::eof);
      }
      throw;
    }
    // Empty messages carry nothing for the stream; wait for the next one.
    if (count > 0) co_return count;
  }
}

asio::awaitable<void> WebSocketStream::write(std::span<const std::byte> data) {
  // One call sends all of data as one binary message.
  co_await socket_.async_write(asio::buffer(data.data(), data.size()), asio::use_awaitable);
}

}  // namespace zelmor::engine
