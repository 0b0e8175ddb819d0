/*
 * Runs many requests over one client HTTP/2 session driven by nghttp2 on a lower ByteStream.
 * pump() is the single reader: it feeds incoming bytes to nghttp2, whose callbacks fill each
 * Stream's head, trailers and inbound queue and wake its waiters. flush() drains nghttp2's pending
 * frames to the lower stream, and flushing_ allows only one flush loop at a time. Http2Request is
 * the per-stream handle: reads return flow-control window only as bytes are taken, and writes
 * queue into outbound, which read_body hands to nghttp2. A connection failure reaches every stream
 * through fail_all().
 */
#include "transport/http2_connection.hpp"

#include "transport/transport_error.hpp"

#include <nghttp2/nghttp2.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Each stream may have this much response data in flight towards us; the connection as a
// whole four times as much. Large enough for a fast download over a long path, small enough
// that a stalled reader costs little.
constexpr std::int32_t kStreamWindow = 1 << 20;
// The per-stream window is 1 MiB and the connection window 4 MiB.
constexpr std::int32_t kConnectionWindow = 4 << 20;
// A request's write() returns once no more than this is waiting for the send window.
constexpr std::size_t kOutboundHigh = 256 * 1024;
// One network write gathers frames up to this size.
constexpr std::size_t kWriteChunk = 64 * 1024;
// Response headers and trailers of one stream together; servers of these transports send a
// handful.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// Resets and abnormal closes surface to readers as bad_response.
boost::system::error_code stream_reset_error() {
  return make_error_code(TransportError::bad_response);
}

}  // namespace

// Static entry points for nghttp2; user_data is the connection passed to
// nghttp2_session_client_new2.
struct Http2Connection::Callbacks {
  static Http2Connection& self(void* user_data) {
    return *static_cast<Http2Connection*>(user_data);
  }

  // Each field counts its name, its value and 32 bytes toward kMaxHeaderBytes. Passing the limit
  // returns NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE, which makes nghttp2 reset that stream rather
  // than the session. Fields that arrive before head_done belong to the response head; later
  // fields are trailers.
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* stream = self(user_data).find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    stream->header_bytes += name_length + value_length + 32;
    if (stream->header_bytes > kMaxHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    const std::string_view text(reinterpret_cast<const char*>(value), value_length);
    if (!stream->head_done) {
      if (key == ":status") {
        int status = 0;
        for (const char c : text) {
          // Only digits are accepted. Checking status > 999 before multiplying stops a long digit
          // string from overflowing; for example, "200" runs 2, 20, 200.
          if (c < '0' || c > '9' || status > 999) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
          status = status * 10 + (c - '0');
        }
        stream->head.status = status;
      } else {
        stream->head.headers.push_back({std::string(key), std::string(text)});
      }
    } else {
      stream->trailers.push_back({std::string(key), std::string(text)});
    }
    return 0;
  }

  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2Connection& connection = self(user_data);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      // Once a GOAWAY arrives, accepts_requests() turns false, while streams already open carry
      // on.
      connection.goaway_ = true;
      return 0;
    }
    Stream* stream = connection.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      // An interim (1xx) head is followed by the real one.
      if (!stream->head_done && stream->head.status >= 200) stream->head_done = true;
      // An interim (1xx) head is discarded, so the next HEADERS frame fills head afresh; for
      // example, 100 and then 200 leaves the 200 head.
      if (!stream->head_done) {
        stream->head = {};
      }
    }
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      stream->remote_ended = true;
      // A stream that ends before any final head is an error, not an empty response.
      if (!stream->head_done) stream->error = make_error_code(TransportError::bad_response);
    }
    stream->readable.notify();
    return 0;
  }

  // Automatic window updates are off, so data that no live stream will take must be consumed here.
  // Otherwise the connection window would shrink for good. Data for a live stream is returned in
  // read_some as it is taken.
  static int on_data(nghttp2_session* session, std::uint8_t, std::int32_t id,
                     const std::uint8_t* data, std::size_t length, void* user_data) {
    Stream* stream = self(user_data).find(id);
    if (stream == nullptr || stream->closed) {
      // Nobody reads it any more: give the window back at once.
      nghttp2_session_consume_connection(session, length);
      return 0;
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    stream->inbound.append(std::span(bytes, length));
    stream->readable.notify();
    return 0;
  }

  // A close that did not follow the server's END_STREAM is recorded as a reset, so readers see a
  // failure rather than end of stream.
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                      void* user_data) {
    Http2Connection& connection = self(user_data);
    const auto found = connection.streams_.find(id);
    if (found == connection.streams_.end()) return 0;
    Stream& stream = *found->second;
    if (error_code != NGHTTP2_NO_ERROR && !stream.remote_ended && !stream.error) {
      stream.error = stream_reset_error();
    }
    // A stream the server ended and closed without an error may still have data to read.
    if (!stream.remote_ended && !stream.error) stream.error = stream_reset_error();
    stream.readable.notify();
    stream.writable.notify();
    // The Stream is shared with its Http2Request, so erasing the map entry keeps its buffered data
    // readable. Later reads then return window to the connection only.
    connection.streams_.erase(found);
    return 0;
  }

  // nghttp2 pulls the request body from outbound. When nothing is queued, it sends END_STREAM once
  // the writer ended or closed. Otherwise it defers until write() or shutdown_write() resumes the
  // stream.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const std::size_t waiting = stream.outbound.size() - stream.outbound_offset;
    if (waiting == 0) {
      if (stream.local_end || stream.closed) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      stream.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    const std::size_t count = std::min(waiting, length);
    std::memcpy(buffer, stream.outbound.data() + stream.outbound_offset, count);
    stream.outbound_offset += count;
    if (stream.outbound_offset == stream.outbound.size()) {
      stream.outbound.clear();
      stream.outbound_offset = 0;
    } else if (stream.outbound_offset > kOutboundHigh) {
      stream.outbound.erase(stream.outbound.begin(),
                            stream.outbound.begin() + static_cast<long>(stream.outbound_offset));
      stream.outbound_offset = 0;
    }
    // Wakes a write() that waits for the backlog to drop.
    stream.writable.notify();
    return static_cast<ssize_t>(count);
  }
};

// The Key argument limits construction to start(). pump() holds its own shared_ptr, so the
// connection lives while it runs. Any exception escaping pump() is dropped.
std::shared_ptr<Http2Connection> Http2Connection::start(std::unique_ptr<ByteStream> lower) {
  auto connection = std::make_shared<Http2Connection>(Key{}, std::move(lower));
  asio::co_spawn(connection->lower_->get_executor(), connection->pump(), [](std::exception_ptr) {});
  return connection;
}

// The callbacks and option objects serve only to create the session and are deleted right after.
// Any failure in setup throws std::bad_alloc.
Http2Connection::Http2Connection(Key, std::unique_ptr<ByteStream> lower)
    : lower_(std::move(lower)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::on_frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::on_close);
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    throw std::bad_alloc();
  }
  // Windows open as the application reads (see read_some), not as frames arrive.
  nghttp2_option_set_no_auto_window_update(option, 1);
  const int created = nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) throw std::bad_alloc();
  // Server push is disabled, the per-stream window is set to 1 MiB and the header list is capped.
  // The settings are only queued here; pump()'s first flush sends them.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderBytes)},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  // SETTINGS_INITIAL_WINDOW_SIZE covers streams only, so the connection-level window is raised to
  // 4 MiB separately.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

Http2Connection::~Http2Connection() {
  nghttp2_session_del(session_);
}

Http2Connection::Stream* Http2Connection::find(std::int32_t id) {
  const auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second.get();
}

bool Http2Connection::accepts_requests() const {
  if (error_ || goaway_) return false;
  const std::uint32_t limit =
      nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  // A new request needs fewer open streams than the smaller of the peer's limit and 100. Stream
  // ids must also stay below 2^30, well short of the 2^31 id space.
  return streams_.size() < std::min<std::uint32_t>(limit, 100) &&
         nghttp2_session_get_next_stream_id(session_) < (1u << 30);
}

// The first error is kept. Closing the lower stream makes pump()'s read fail, and fail_all() then
// wakes every stream.
void Http2Connection::close() {
  if (!error_) error_ = asio::error::operation_aborted;
  lower_->close();
}

asio::awaitable<std::unique_ptr<Http2Request>> Http2Connection::open(
    std::vector<Http2Header> headers, bool with_body) {
  // Once the connection has failed, every new request is refused with that error.
  if (error_) throw boost::system::system_error(error_, "HTTP/2 connection");
  ++requests_opened_;
  std::vector<nghttp2_nv> fields;
  fields.reserve(headers.size());
  for (auto& header : headers) {
    fields.push_back({reinterpret_cast<std::uint8_t*>(header.name.data()),
                      reinterpret_cast<std::uint8_t*>(header.value.data()), header.name.size(),
                      header.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  auto stream = std::make_shared<Stream>(lower_->get_executor());
  // The body provider points at the Stream, which streams_ and the returned request both hold.
  nghttp2_data_provider body{};
  body.source.ptr = stream.get();
  body.read_callback = &Callbacks::read_body;
  const std::int32_t id = nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(),
                                                 with_body ? &body : nullptr, nullptr);
  // A negative id is an nghttp2 error code.
  if (id < 0) {
    fail(TransportError::bad_response,
         std::string("HTTP/2 request refused: ") + nghttp2_strerror(id));
  }
  stream->id = id;
  // Without a body, the request head carries END_STREAM, so later writes are refused as
  // broken_pipe.
  if (!with_body) stream->local_end = true;
  streams_.emplace(id, stream);
  auto request = std::make_unique<Http2Request>(shared_from_this(), stream);
  // Flushing here puts the request head on the wire before the caller waits for any answer.
  co_await flush();
  co_return request;
}

// The first flush sends the connection preface and the queued settings. Each read is passed whole
// to nghttp2, and the flush after it sends whatever nghttp2 queued in reply, such as SETTINGS acks
// and window updates. A read error, including one caused by close(), ends the loop.
asio::awaitable<void> Http2Connection::pump() {
  auto self = shared_from_this();
  boost::system::error_code failure;
  try {
    co_await flush();
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadChunk);
    for (;;) {
      const std::size_t count = co_await lower_->read_some(std::span(buffer.get(), kReadChunk));
      const auto used = nghttp2_session_mem_recv(
          session_, reinterpret_cast<const std::uint8_t*>(buffer.get()), count);
      if (used < 0) {
        fail(TransportError::bad_response,
             std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(used)));
      }
      co_await flush();
      // When nghttp2 wants neither to read nor to write, the session is over and the connection
      // ends as end of stream.
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        failure = asio::error::eof;
        break;
      }
    }
  } catch (const boost::system::system_error& error) {
    failure = error.code();
  }
  fail_all(failure);
  lower_->close();
}

// Only the first connection error is kept, and each stream keeps its own earlier error. Clearing
// the map makes later callbacks find no stream.
void Http2Connection::fail_all(boost::system::error_code error) {
  if (!error_) error_ = error;
  for (auto& [id, stream] : streams_) {
    if (!stream->error) stream->error = error;
    stream->readable.notify();
    stream->writable.notify();
  }
  streams_.clear();
}

// Returns at once when another flush is running. That flush keeps calling
// nghttp2_session_mem_send() until it yields nothing, so frames queued meanwhile still go out.
// Frames are gathered into writes of about kWriteChunk bytes; one frame may push a write past that
// size.
asio::awaitable<void> Http2Connection::flush() {
  if (flushing_ || error_) co_return;
  flushing_ = true;
  std::vector<std::byte> chunk;
  try {
    for (;;) {
      chunk.clear();
      while (chunk.size() < kWriteChunk) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(session_, &data);
        if (size < 0) {
          fail(TransportError::bad_response,
               std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(size)));
        }
        if (size == 0) break;
        const auto* bytes = reinterpret_cast<const std::byte*>(data);
        chunk.insert(chunk.end(), bytes, bytes + size);
      }
      if (chunk.empty()) break;
      co_await lower_->write(chunk);
    }
  } catch (const boost::system::system_error& error) {
    // The flag is cleared before rethrowing, and error_ blocks later flushes.
    flushing_ = false;
    // The reading coroutine meets the closed stream and fails every request.
    if (!error_) error_ = error.code();
    lower_->close();
    throw;
  }
  flushing_ = false;
}

// Lets code that cannot wait, such as release() called from a destructor, send frames. The spawned
// task holds the connection alive until the flush ends.
void Http2Connection::flush_later() {
  asio::co_spawn(
      lower_->get_executor(),
      [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->flush(); },
      [](std::exception_ptr) {});
}

// The last live request takes the whole connection down with it. Otherwise, a stream that nghttp2
// still knows is reset with CANCEL. Its unread bytes were counted against the connection window
// and on_data no longer takes data for it, so they are handed back here.
void Http2Connection::release(Stream& stream) {
  stream.closed = true;
  --live_requests_;
  if (live_requests_ == 0) {
    // Nothing else uses the connection: ending it ends the stream as well.
    close();
    return;
  }
  if (streams_.contains(stream.id)) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
    // What the stream held unread is released to the connection's window.
    const std::size_t unread = stream.inbound.size();
    if (unread > 0) nghttp2_session_consume_connection(session_, unread);
    flush_later();
  }
}

Http2Request::Http2Request(std::shared_ptr<Http2Connection> connection,
                           std::shared_ptr<Http2Connection::Stream> stream)
    : connection_(std::move(connection)), stream_(std::move(stream)) {
  // Every request counts as live until release() runs, either from close() or from the destructor.
  ++connection_->live_requests_;
}

Http2Request::~Http2Request() {
  if (!stream_->closed) connection_->release(*stream_);
}

asio::any_io_executor Http2Request::get_executor() {
  return connection_->lower_->get_executor();
}

// Waits until a final head arrives or the stream fails. on_frame, on_close and fail_all() wake it.
asio::awaitable<Http2ResponseHead> Http2Request::response() {
  while (!stream_->head_done && !stream_->error) co_await stream_->readable.wait();
  if (!stream_->head_done) throw boost::system::system_error(stream_->error, "HTTP/2 response");
  co_return stream_->head;
}

asio::awaitable<std::size_t> Http2Request::read_some(std::span<std::byte> buffer) {
  auto& stream = *stream_;
  for (;;) {
    // Buffered data is handed out before any end-of-stream or error is reported.
    if (!stream.inbound.empty() && !buffer.empty()) {
      const std::size_t count = stream.inbound.take(buffer);
      if (!connection_->error_) {
        if (connection_->streams_.contains(stream.id)) {
          // nghttp2_session_consume() returns window to both the stream and the connection. A
          // stream that is already closed only has connection window left to return. The flush
          // then sends the window update.
          nghttp2_session_consume(connection_->session_, stream.id, count);
        } else {
          nghttp2_session_consume_connection(connection_->session_, count);
        }
        co_await connection_->flush();
      }
      co_return count;
    }
    // The order of the checks decides what is reported: a locally closed stream reports
    // operation_aborted, a server-ended stream reports end of stream, and only then does a stored
    // error apply.
    if (stream.closed) throw boost::system::system_error(asio::error::operation_aborted);
    if (stream.remote_ended && stream.head_done)
      throw boost::system::system_error(asio::error::eof);
    if (stream.error) throw boost::system::system_error(stream.error, "HTTP/2 stream");
    co_await stream.readable.wait();
  }
}

// Queues the data, wakes a deferred body provider and flushes. It then waits until at most
// kOutboundHigh bytes are still unread by nghttp2, which gives callers backpressure. For example,
// a 1 MiB write returns after nghttp2 has taken at least 768 KiB.
asio::awaitable<void> Http2Request::write(std::span<const std::byte> data) {
  auto& stream = *stream_;
  if (stream.error || stream.closed || stream.local_end) {
    throw boost::system::system_error(stream.error ? stream.error : asio::error::broken_pipe,
                                      "HTTP/2 request body");
  }
  stream.outbound.insert(stream.outbound.end(), data.begin(), data.end());
  if (stream.deferred) {
    stream.deferred = false;
    nghttp2_session_resume_data(connection_->session_, stream.id);
  }
  co_await connection_->flush();
  while (stream.outbound.size() - stream.outbound_offset > kOutboundHigh && !stream.error &&
         !stream.closed) {
    co_await stream.writable.wait();
  }
  if (stream.error) throw boost::system::system_error(stream.error, "HTTP/2 request body");
}

// Once local_end is set, read_body sends END_STREAM after the queued data runs out. Resuming is
// needed in case the provider was deferred on an empty queue.
asio::awaitable<void> Http2Request::shutdown_write() {
  auto& stream = *stream_;
  if (stream.local_end || stream.error || stream.closed) co_return;
  stream.local_end = true;
  if (stream.deferred) {
    stream.deferred = false;
    nghttp2_session_resume_data(connection_->session_, stream.id);
  }
  co_await connection_->flush();
}

// release() may close the whole connection. Waking both waiters makes a pending read throw
// operation_aborted and a pending write stop waiting.
void Http2Request::close() {
  if (stream_->closed) return;
  connection_->release(*stream_);
  stream_->readable.notify();
  stream_->writable.notify();
}

}  // namespace zelmor::engine
