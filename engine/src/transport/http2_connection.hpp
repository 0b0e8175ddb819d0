#pragma once

#include "net/byte_stream.hpp"
#include "transport/byte_queue.hpp"
#include "transport/wake_signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct nghttp2_session;

namespace zelmor::engine {

struct Http2Header {
  std::string name;
  std::string value;
};

struct Http2ResponseHead {
  int status = 0;
  std::vector<Http2Header> headers;
};

class Http2Request;

// An HTTP/2 client connection (nghttp2) over any ByteStream: TLS after ALPN "h2", REALITY or
// plain TCP with prior knowledge. Several requests run on it at once, each a stream of its
// own. A coroutine of the connection reads frames and hands them to the streams; writes go
// out from whichever coroutine has something to send. Flow control follows the application:
// a stream's window opens only as its reader takes the data, so a slow reader holds at most
// one window of buffered data. The connection closes itself when its last request ends.
class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Starts the connection: the preface and settings go out and the reading coroutine runs.
  static std::shared_ptr<Http2Connection> start(std::unique_ptr<ByteStream> lower);

  Http2Connection(Key, std::unique_ptr<ByteStream> lower);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Sends a request's headers. With `with_body` its body follows through the request's
  // write() and ends with shutdown_write(); without, the request ends with its headers.
  // Pseudo-headers (":method", ":scheme", ":authority", ":path") come first in `headers`.
  boost::asio::awaitable<std::unique_ptr<Http2Request>> open(std::vector<Http2Header> headers,
                                                             bool with_body);

  // Whether another request may start here: the connection works, the server has not sent
  // GOAWAY and its stream limit leaves room.
  bool accepts_requests() const;
  std::size_t active_requests() const { return live_requests_; }
  // Requests opened here so far, ended or not.
  std::uint64_t requests_opened() const { return requests_opened_; }
  void close();

 private:
  friend class Http2Request;

  struct Stream {
    explicit Stream(const boost::asio::any_io_executor& executor)
        : readable(executor), writable(executor) {}
    std::int32_t id = 0;
    // Response side.
    Http2ResponseHead head;
    bool head_done = false;
    std::vector<Http2Header> trailers;
    std::size_t header_bytes = 0;
    ByteQueue inbound;
    bool remote_ended = false;
    // Request body side.
    std::vector<std::byte> outbound;
    std::size_t outbound_offset = 0;
    bool local_end = false;
    bool deferred = false;
    // Set when the stream can carry nothing more: reset, failed connection, closed locally.
    boost::system::error_code error;
    bool closed = false;
    WakeSignal readable;
    WakeSignal writable;
  };

  boost::asio::awaitable<void> pump();
  // Sends whatever nghttp2 has queued. A call while another is sending returns at once: the
  // sender loops until nothing is queued, so the frames leave with its next write.
  boost::asio::awaitable<void> flush();
  void flush_later();
  void fail_all(boost::system::error_code error);
  void release(Stream& stream);
  Stream* find(std::int32_t id);

  // nghttp2's callbacks, defined beside the implementation.
  struct Callbacks;
  friend struct Callbacks;

  std::unique_ptr<ByteStream> lower_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::size_t live_requests_ = 0;
  std::uint64_t requests_opened_ = 0;
  bool flushing_ = false;
  bool goaway_ = false;
  boost::system::error_code error_;
};

// One request on an Http2Connection: write() sends request body data, read_some() returns
// response body data and ends with eof after the server ends the stream; a reset stream
// fails with TransportError::bad_response. close() resets the stream.
class Http2Request final : public ByteStream {
 public:
  Http2Request(std::shared_ptr<Http2Connection> connection,
               std::shared_ptr<Http2Connection::Stream> stream);
  ~Http2Request() override;

  // Waits for the response head.
  boost::asio::awaitable<Http2ResponseHead> response();
  // The trailers, once read_some has reported the end of the stream.
  const std::vector<Http2Header>& trailers() const { return stream_->trailers; }

  boost::asio::any_io_executor get_executor() override;
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override;

 private:
  std::shared_ptr<Http2Connection> connection_;
  std::shared_ptr<Http2Connection::Stream> stream_;
};

}  // namespace zelmor::engine
