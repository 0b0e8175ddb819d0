/*
 * Builds HTTP requests over two transports behind HttpRequester and HttpExchange. The HTTP/2 path
 * turns a request spec into pseudo-headers, asks its source for a connection on each send, opens a
 * stream there and wraps the resulting Http2Request. The HTTP/1.1 path writes the request head,
 * and any whole body, itself. Http1Exchange then parses the response head and decodes the body out
 * of one byte buffer, framed by Content-Length, by chunks or by the end of the connection. Once a
 * keep-alive response is fully read and no bytes remain, the exchange hands its connection back to
 * the requester's small idle pool for the next send.
 */
#include "transport/http_exchange.hpp"

#include "transport/transport_error.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// A response head larger than this is refused; a chunk-size line longer than this too.
constexpr std::size_t kMaxResponseHead = 16 * 1024;
constexpr std::size_t kMaxChunkLine = 1024;

std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Header names and tokens are matched this way. Strings of different length are never equal, and
// each char goes through unsigned char so bytes above 127 do not reach tolower as negative values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Adapts an Http2Request to HttpExchange by forwarding every call; status() waits for the response
// head and keeps only its status code.
class Http2Exchange final : public HttpExchange {
 public:
  explicit Http2Exchange(std::unique_ptr<Http2Request> request) : request_(std::move(request)) {}
  asio::awaitable<int> status() override {
    const auto head = co_await request_->response();
    co_return head.status;
  }
  asio::any_io_executor get_executor() override { return request_->get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    return request_->read_some(buffer);
  }
  asio::awaitable<void> write(std::span<const std::byte> data) override {
    return request_->write(data);
  }
  asio::awaitable<void> shutdown_write() override { return request_->shutdown_write(); }
  void close() override { request_->close(); }

 private:
  std::unique_ptr<Http2Request> request_;
};

class Http2Requester final : public HttpRequester {
 public:
  Http2Requester(Http2Source source, std::string authority, std::string scheme)
      : source_(std::move(source)), authority_(std::move(authority)), scheme_(std::move(scheme)) {}

  // Pseudo-headers go first, as Http2Connection::open requires, then content-length when a whole
  // body is given, then the caller's headers. A body that is present but empty still gets
  // content-length 0 and opens with with_body false, so the stream ends with its headers. With no
  // body and a method other than GET, the body streams through the exchange. Example: a POST with
  // a 5-byte body sends content-length 5, opens with with_body true, writes the 5 bytes and ends
  // the stream before the exchange is returned.
  asio::awaitable<std::unique_ptr<HttpExchange>> send(HttpRequestSpec spec) override {
    std::vector<Http2Header> headers = {{":method", spec.method},
                                        {":scheme", scheme_},
                                        {":authority", authority_},
                                        {":path", spec.target}};
    if (spec.body) headers.push_back({"content-length", std::to_string(spec.body->size())});
    headers.insert(headers.end(), spec.headers.begin(), spec.headers.end());
    const bool streaming = !spec.body && spec.method != "GET";
    const bool with_body = streaming || (spec.body && !spec.body->empty());
    // The source is asked on every send, so successive requests may land on different connections.
    const std::shared_ptr<Http2Connection> connection = co_await source_();
    auto request = co_await connection->open(std::move(headers), with_body);
    if (spec.body && !spec.body->empty()) {
      co_await request->write(*spec.body);
      co_await request->shutdown_write();
    }
    co_return std::make_unique<Http2Exchange>(std::move(request));
  }

 private:
  Http2Source source_;
  std::string authority_;
  std::string scheme_;
};

class Http1Requester;

// One request on an HTTP/1.1 connection. The response body is taken off the connection as
// its framing says (Content-Length, chunked, or up to the end of the connection).
class Http1Exchange final : public HttpExchange {
 public:
  // give_back receives the connection once the response ends with the connection still reusable;
  // streaming_body marks a request whose body still follows as chunks through write().
  Http1Exchange(std::unique_ptr<ByteStream> connection, bool streaming_body,
                std::function<void(std::unique_ptr<ByteStream>)> give_back)
      : connection_(std::move(connection)),
        streaming_(streaming_body),
        give_back_(std::move(give_back)) {}

  asio::any_io_executor get_executor() override { return connection_->get_executor(); }

  asio::awaitable<int> status() override {
    co_await read_head();
    co_return status_;
  }

  asio::awaitable<void> write(std::span<const std::byte> data) override {
    if (!streaming_ || body_ended_) fail(TransportError::invalid_settings, "no request body here");
    if (data.empty()) co_return;
    char size[32];
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    const auto line = bytes_of(std::string_view(size, static_cast<std::size_t>(length)));
    std::vector<std::byte> chunk(line.begin(), line.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    chunk.push_back(std::byte{'\r'});
    chunk.push_back(std::byte{'\n'});
    co_await connection_->write(chunk);
  }

  // The zero-size chunk with its empty trailer section ends the chunked body. body_ended_ keeps a
  // second call from sending it again and makes later write() calls refused.
  asio::awaitable<void> shutdown_write() override {
    if (!streaming_ || body_ended_) co_return;
    body_ended_ = true;
    co_await connection_->write(bytes_of("0\r\n\r\n"));
  }

  void close() override { connection_->close(); }

  // Reads the head first, then loops: decoded body bytes are returned as soon as there are any,
  // otherwise more input is read. When the connection ends, an until_close body is complete and
  // becomes eof; for length or chunked framing it means the response was cut short. Once finished_
  // is set, every further call ends with eof.
  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    co_await read_head();
    for (;;) {
      if (finished_) throw boost::system::system_error(asio::error::eof);
      if (const std::size_t count = take_body(buffer); count > 0) co_return count;
      // take_body returned 0 because the body just ended, for example at the last chunk's
      // trailers, so the next round reports eof.
      if (finished_) continue;
      if (!co_await fill()) {
        if (framing_ == Framing::until_close) {
          finished_ = true;
          continue;
        }
        fail(TransportError::bad_response, "HTTP response cut short");
      }
    }
  }

 private:
  enum class Framing { length, chunked, until_close };
  enum class ChunkState { size_line, data, data_end, trailers };

  // Appends up to 16 KiB from the connection to raw_ and returns false only on eof; any other
  // error propagates.
  asio::awaitable<bool> fill() {
    std::array<std::byte, 16 * 1024> chunk;
    try {
      const std::size_t count = co_await connection_->read_some(chunk);
      raw_.insert(raw_.end(), chunk.begin(), chunk.begin() + static_cast<long>(count));
    } catch (const boost::system::system_error& error) {
      if (error.code() != asio::error::eof) throw;
      co_return false;
    }
    co_return true;
  }

  // Accumulates input until the blank line ending the head, parses it, then drops it with its
  // CRLFCRLF from raw_, leaving any body bytes already read. The size check runs before each read,
  // so raw_ may grow to the limit plus one read before the head is refused.
  asio::awaitable<void> read_head() {
    if (head_done_) co_return;
    for (;;) {
      const std::string_view text(reinterpret_cast<const char*>(raw_.data()), raw_.size());
      const auto end = text.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        parse_head(text.substr(0, end));
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(end + 4));
        head_done_ = true;
        co_return;
      }
      if (raw_.size() > kMaxResponseHead)
        fail(TransportError::bad_response, "HTTP response head too long");
      if (!co_await fill())
        fail(TransportError::bad_response, "connection closed before an answer");
    }
  }

  void parse_head(std::string_view head) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    // The status line must be HTTP/1.x, followed by a space at index 8 and three digits at 9 to
    // 11; for HTTP/1.1 200 OK, status_ becomes 200.
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') {
      fail(TransportError::bad_response, "answer is not HTTP/1.x");
    }
    status_ = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      if (line[i] < '0' || line[i] > '9') fail(TransportError::bad_response, "bad HTTP status");
      status_ = status_ * 10 + (line[i] - '0');
    }
    // Without a length or chunked header, the body runs until the connection closes.
    framing_ = Framing::until_close;
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    // Each field line is split at its first colon and its value trimmed of spaces and tabs; lines
    // without a colon are skipped.
    while (at < head.size()) {
      auto next = head.find("\r\n", at);
      if (next == std::string_view::npos) next = head.size();
      const std::string_view field = head.substr(at, next - at);
      at = next + 2;
      const auto colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = field.substr(0, colon);
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      if (equal_ignoring_case(name, "transfer-encoding")) {
        // Only a value equal to chunked, in any case, selects chunked framing. It overrides an
        // earlier Content-Length, and a later Content-Length is then ignored.
        if (equal_ignoring_case(value, "chunked")) framing_ = Framing::chunked;
      } else if (equal_ignoring_case(name, "content-length") && framing_ != Framing::chunked) {
        std::size_t length = 0;
        // At most 15 decimal digits keeps length below 10^15, so the accumulation cannot overflow
        // size_t.
        if (value.empty() || value.size() > 15) fail(TransportError::bad_response, "bad length");
        for (const char c : value) {
          if (c < '0' || c > '9') fail(TransportError::bad_response, "bad length");
          length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        framing_ = Framing::length;
        remaining_ = length;
      } else if (equal_ignoring_case(name, "connection") && equal_ignoring_case(value, "close")) {
        keep_alive_ = false;
      }
    }
    // A body read to the connection's end leaves nothing to reuse.
    if (framing_ == Framing::until_close) keep_alive_ = false;
    // A zero Content-Length means the response is already complete.
    if (framing_ == Framing::length && remaining_ == 0) done();
  }

  // Marks the body complete. The connection goes back only when it stays open, carries no
  // streaming request body and holds no unread bytes. The exchange then keeps a ClosedStream on
  // the same executor, so later reads end with eof and writes fail with broken_pipe.
  void done() {
    finished_ = true;
    // A request whose body and answer are both complete leaves a reusable connection.
    if (keep_alive_ && !streaming_ && raw_.empty() && give_back_) {
      give_back_(std::move(connection_));
      give_back_ = nullptr;
      connection_ = std::make_unique<ClosedStream>(executor_of_closed_);
    }
  }

  // A stand-in once the connection has gone back to the requester.
  class ClosedStream final : public ByteStream {
   public:
    explicit ClosedStream(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    asio::any_io_executor get_executor() override { return executor_; }
    asio::awaitable<std::size_t> read_some(std::span<std::byte>) override {
      throw boost::system::system_error(asio::error::eof);
    }
    asio::awaitable<void> write(std::span<const std::byte>) override {
      throw boost::system::system_error(asio::error::broken_pipe);
    }
    asio::awaitable<void> shutdown_write() override { co_return; }
    void close() override {}

   private:
    asio::any_io_executor executor_;
  };

  // Decodes body bytes out of raw_ into `buffer`; 0 when more input is needed (or the body
  // ended: finished_ is then set).
  std::size_t take_body(std::span<std::byte> buffer) {
    // Length and until_close bodies are copied straight from raw_, capped by remaining_ for length
    // framing; reaching zero remaining calls done().
    if (framing_ == Framing::until_close || framing_ == Framing::length) {
      std::size_t count = std::min(buffer.size(), raw_.size());
      if (framing_ == Framing::length) count = std::min(count, remaining_);
      std::memcpy(buffer.data(), raw_.data(), count);
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(count));
      if (framing_ == Framing::length) {
        remaining_ -= count;
        if (remaining_ == 0) done();
      }
      return count;
    }
    // Chunked decoding walks a state machine over raw_: size line, data, the CRLF after the data,
    // then trailer lines up to an empty one. Example: 5 CRLF hello CRLF 0 CRLF CRLF yields hello,
    // then the zero size moves to trailers and the empty line calls done().
    for (;;) {
      switch (chunk_state_) {
        case ChunkState::size_line:
        case ChunkState::trailers: {
          const std::string_view text(reinterpret_cast<const char*>(raw_.data()), raw_.size());
          const auto end = text.find("\r\n");
          if (end == std::string_view::npos) {
            // A line still without CRLF after 1024 bytes is refused instead of being buffered
            // further.
            if (raw_.size() > kMaxChunkLine) fail(TransportError::bad_response, "bad chunk");
            return 0;
          }
          const std::string_view line = text.substr(0, end);
          // Trailer lines are consumed and discarded; only the empty line ending them matters.
          if (chunk_state_ == ChunkState::trailers) {
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(end + 2));
            if (line.empty()) {
              done();
              return 0;
            }
            continue;
          }
          std::size_t size = 0;
          std::size_t digits = 0;
          // Hex digits are read up to the first other character, so a chunk extension after the
          // size is ignored. More than 12 digits would pass 2^48 and is refused.
          for (const char c : line) {
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) break;
            if (++digits > 12) fail(TransportError::bad_response, "chunk too large");
            size = size * 16 + static_cast<std::size_t>(v);
          }
          if (digits == 0) fail(TransportError::bad_response, "bad chunk size");
          raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(end + 2));
          remaining_ = size;
          chunk_state_ = size == 0 ? ChunkState::trailers : ChunkState::data;
          continue;
        }
        case ChunkState::data: {
          // Copies no more than the chunk has left; 0 means raw_ holds none of this chunk yet.
          const std::size_t count = std::min({buffer.size(), raw_.size(), remaining_});
          if (count == 0) return 0;
          std::memcpy(buffer.data(), raw_.data(), count);
          raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(count));
          remaining_ -= count;
          if (remaining_ == 0) chunk_state_ = ChunkState::data_end;
          return count;
        }
        case ChunkState::data_end:
          // Each chunk's data must be followed by CRLF before the next size line.
          if (raw_.size() < 2) return 0;
          if (raw_[0] != std::byte{'\r'} || raw_[1] != std::byte{'\n'}) {
            fail(TransportError::bad_response, "bad chunk end");
          }
          raw_.erase(raw_.begin(), raw_.begin() + 2);
          chunk_state_ = ChunkState::size_line;
          continue;
      }
    }
  }

  std::unique_ptr<ByteStream> connection_;
  bool streaming_;
  std::function<void(std::unique_ptr<ByteStream>)> give_back_;
  // Captured at construction, after connection_ is initialised by declaration order, so the
  // ClosedStream put in after give-back keeps the original executor.
  asio::any_io_executor executor_of_closed_ = connection_->get_executor();
  bool body_ended_ = false;
  bool head_done_ = false;
  int status_ = 0;
  Framing framing_ = Framing::until_close;
  ChunkState chunk_state_ = ChunkState::size_line;
  // Bytes left in a Content-Length body, or in the current chunk when chunked.
  std::size_t remaining_ = 0;
  bool keep_alive_ = true;
  bool finished_ = false;
  // Bytes read from the connection and not yet consumed as head or body.
  std::vector<std::byte> raw_;
};

class Http1Requester final : public HttpRequester {
 public:
  Http1Requester(StreamOpener connect, std::string host)
      : connect_(std::move(connect)), host_(std::move(host)), idle_(std::make_shared<Idle>()) {}

  // Takes the most recently returned idle connection, or opens a new one. The head and a whole
  // body leave in one write; a body-less request other than GET is declared chunked and streams
  // through the exchange.
  asio::awaitable<std::unique_ptr<HttpExchange>> send(HttpRequestSpec spec) override {
    std::unique_ptr<ByteStream> connection;
    if (!idle_->connections.empty()) {
      connection = std::move(idle_->connections.back());
      idle_->connections.pop_back();
    } else {
      connection = co_await connect_();
    }
    const bool streaming = !spec.body && spec.method != "GET";
    std::string head = spec.method + " " + spec.target + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
    for (const auto& [name, value] : spec.headers) head += name + ": " + value + "\r\n";
    if (spec.body) {
      head += "Content-Length: " + std::to_string(spec.body->size()) + "\r\n";
    } else if (streaming) {
      head += "Transfer-Encoding: chunked\r\n";
    }
    head += "\r\n";
    const auto head_bytes = bytes_of(head);
    std::vector<std::byte> first(head_bytes.begin(), head_bytes.end());
    if (spec.body) first.insert(first.end(), spec.body->begin(), spec.body->end());
    co_await connection->write(first);
    // The pool is held weakly, so an exchange that outlives its requester drops its connection
    // instead of keeping the pool alive. At most two idle connections are kept, and further ones
    // are dropped.
    std::weak_ptr<Idle> idle = idle_;
    co_return std::make_unique<Http1Exchange>(
        std::move(connection), streaming, [idle](std::unique_ptr<ByteStream> finished) {
          if (auto pool = idle.lock(); pool && pool->connections.size() < 2) {
            pool->connections.push_back(std::move(finished));
          }
        });
  }

 private:
  struct Idle {
    std::vector<std::unique_ptr<ByteStream>> connections;
  };
  StreamOpener connect_;
  std::string host_;
  std::shared_ptr<Idle> idle_;
};

}  // namespace

// Wraps a fixed connection in a source that yields it on every send.
std::unique_ptr<HttpRequester> make_http2_requester(std::shared_ptr<Http2Connection> connection,
                                                    std::string authority, std::string scheme) {
  return make_http2_requester(
      [connection]() -> asio::awaitable<std::shared_ptr<Http2Connection>> { co_return connection; },
      std::move(authority), std::move(scheme));
}

std::unique_ptr<HttpRequester> make_http2_requester(Http2Source source, std::string authority,
                                                    std::string scheme) {
  return std::make_unique<Http2Requester>(std::move(source), std::move(authority),
                                          std::move(scheme));
}

std::unique_ptr<HttpRequester> make_http1_requester(StreamOpener connect, std::string host) {
  return std::make_unique<Http1Requester>(std::move(connect), std::move(host));
}

}  // namespace zelmor::engine
