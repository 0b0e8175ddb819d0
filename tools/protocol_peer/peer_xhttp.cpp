/*
 * Serves XHTTP on one connection, over HTTP/1.1 or HTTP/2, and hands each request to a VLESS
 * handler. serve_xhttp looks for the HTTP/2 preface. It then either passes each exchange to
 * H2Server or loops over H1Request objects that share one byte buffer. Every request goes through
 * handle, which checks the path and the padding, then picks stream-one, download, stream-up or
 * packet-up from the path. Session state lives in XhttpSessions, keyed by id and shared between
 * concurrent requests. A download GET runs serve_vless over a SessionConn that reads the uplink
 * the POSTs collect, and the Bell wakes that reader when anything changes.
 */
#include "tools/protocol_peer/peer_xhttp.hpp"

#include "tools/protocol_peer/peer_h2.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cstring>
#include <iostream>

namespace zelmor::peer {

namespace {

// A request as the XHTTP handler sees it, over HTTP/1.1 or HTTP/2: read() is the request
// body, write() the response body after respond().
class Request : public Conn {
 public:
  virtual std::string method() const = 0;
  virtual std::string target() const = 0;
  // Names are looked up in lower case; the HTTP/1.1 side returns an empty string for an absent
  // header.
  virtual std::string header(const std::string& lower_name) const = 0;
  // Only records the response: the HTTP/1.1 side sends nothing until flush_head, write or finish.
  virtual void respond(int status, std::vector<std::pair<std::string, std::string>> headers,
                       bool has_body) = 0;
  // The HTTP/2 side keeps the default and has no deferred head to send.
  virtual asio::awaitable<void> flush_head() { co_return; }
};

class H2Request final : public Request {
 public:
  explicit H2Request(std::shared_ptr<H2Exchange> exchange) : exchange_(std::move(exchange)) {}
  std::string method() const override { return exchange_->method(); }
  std::string target() const override { return exchange_->path(); }
  std::string header(const std::string& name) const override { return exchange_->header(name); }
  void respond(int status, std::vector<std::pair<std::string, std::string>> headers,
               bool has_body) override {
    // The exchange takes the opposite flag: true when no body follows the head.
    exchange_->respond(status, headers, !has_body);
  }
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
    return exchange_->read(buffer);
  }
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override {
    return exchange_->write(data);
  }
  asio::awaitable<void> finish() override { return exchange_->finish(); }
  void close() override { exchange_->close(); }

 private:
  std::shared_ptr<H2Exchange> exchange_;
};

// One HTTP/1.1 request on a connection: body by Content-Length or chunked; a response with a
// body is sent chunked.
class H1Request final : public Request {
 public:
  // pending belongs to serve_xhttp and outlives each request, so bytes read past one request's end
  // are still there for the next request's head.
  H1Request(std::shared_ptr<Conn> conn, std::vector<std::uint8_t>& pending)
      : conn_(std::move(conn)), pending_(pending) {}

  // Reads the head; false when the connection ended cleanly before one.
  asio::awaitable<bool> read_head() {
    // Loops until the blank line appears, pulling more bytes as needed; a head split over several
    // reads is joined in pending first.
    for (;;) {
      const std::string_view text(reinterpret_cast<const char*>(pending_.data()), pending_.size());
      const auto end = text.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        parse(text.substr(0, end));
        // Drops the head and its 4-byte terminator, so pending starts at the first body byte.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(end + 4));
        co_return true;
      }
      // Caps the buffered head at 32 KiB when no terminator has been found yet.
      if (pending_.size() > 32 * 1024) throw std::runtime_error("head too long");
      if (!co_await more()) {
        // An end of stream with nothing buffered is a clean close between requests; anything left
        // over is a truncated head.
        if (pending_.empty()) co_return false;
        throw std::runtime_error("connection ended inside a head");
      }
    }
  }

  std::string method() const override { return method_; }
  std::string target() const override { return target_; }
  std::string header(const std::string& name) const override {
    const auto found = headers_.find(name);
    return found == headers_.end() ? std::string() : found->second;
  }
  // Compares the header exactly, so any value other than "close" keeps the connection for another
  // request.
  bool keep_alive() const { return header("connection") != "close"; }

  void respond(int status, std::vector<std::pair<std::string, std::string>> headers,
               bool has_body) override {
    // Only 200 gets the phrase "OK"; every other status is sent as "Refused".
    head_ = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Refused") + "\r\n";
    for (const auto& [k, v] : headers) head_ += k + ": " + v + "\r\n";
    // Without a body, Content-Length 0 tells the client the response is over, so the connection
    // can carry another request.
    head_ += has_body ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 0\r\n\r\n";
    chunked_response_ = has_body;
  }
  asio::awaitable<void> flush_head() override {
    if (head_.empty()) co_return;
    // Moving the head out and clearing it ensures that later write or finish calls do not send it
    // again.
    std::string head = std::move(head_);
    head_.clear();
    co_await conn_->write(
        std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  }

  // body_left_ counts the bytes left in the Content-Length body or in the current chunk. For
  // "5\r\nhello\r\n0\r\n\r\n", the size line sets body_left_ to 5 and "hello" is returned. The
  // chunk's CRLF is then dropped, the 0 line plus its final CRLF sets body_done_, and later reads
  // return 0.
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      if (body_left_ > 0 && !pending_.empty()) {
        const std::size_t count = std::min({buffer.size(), pending_.size(), body_left_});
        std::memcpy(buffer.data(), pending_.data(), count);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
        body_left_ -= count;
        if (body_left_ == 0 && chunked_request_) need_chunk_end_ = true;
        co_return count;
      }
      // The body has no chunked framing and is fully read, or there was no body at all.
      if (body_left_ == 0 && !chunked_request_) co_return 0;
      if (body_left_ == 0 && chunked_request_) {
        if (body_done_) co_return 0;
        const std::string_view text(reinterpret_cast<const char*>(pending_.data()),
                                    pending_.size());
        // The CRLF after a chunk's data must go before the next size line can be parsed.
        if (need_chunk_end_) {
          if (pending_.size() < 2) {
            if (!co_await more()) throw std::runtime_error("cut chunk");
            continue;
          }
          pending_.erase(pending_.begin(), pending_.begin() + 2);
          need_chunk_end_ = false;
          continue;
        }
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) {
          // A size line longer than 1024 bytes without a CRLF is rejected.
          if (pending_.size() > 1024) throw std::runtime_error("bad chunk line");
          if (!co_await more()) throw std::runtime_error("cut chunk line");
          continue;
        }
        // The size is hex: "1a" means 26 bytes. std::stoul stops at the first non-hex character,
        // so anything after the digits is ignored, and it throws when there are no digits.
        const std::size_t size = std::stoul(std::string(text.substr(0, end)), nullptr, 16);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(end + 2));
        if (size == 0) {
          // Trailers are not expected: the empty line follows.
          while (pending_.size() < 2) {
            if (!co_await more()) throw std::runtime_error("cut body end");
          }
          pending_.erase(pending_.begin(), pending_.begin() + 2);
          body_done_ = true;
          co_return 0;
        }
        body_left_ = size;
        continue;
      }
      // Reached while a Content-Length or chunk still has bytes owed but pending is empty.
      if (!co_await more()) throw std::runtime_error("request body cut short");
    }
  }

  // Each call becomes one chunk: 300 bytes go out as "12c\r\n", the data, then "\r\n". Empty data
  // is skipped because a zero-size chunk would end the body.
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override {
    co_await flush_head();
    if (data.empty()) co_return;
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::vector<std::uint8_t> chunk(size, size + n);
    chunk.insert(chunk.end(), data.begin(), data.end());
    chunk.push_back('\r');
    chunk.push_back('\n');
    co_await conn_->write(chunk);
  }
  // The zero chunk goes out at most once, guarded by finished_, and only for chunked responses;
  // otherwise finish just sends any pending head.
  asio::awaitable<void> finish() override {
    co_await flush_head();
    if (chunked_response_ && !finished_) {
      finished_ = true;
      static constexpr std::uint8_t kEnd[] = {'0', '\r', '\n', '\r', '\n'};
      co_await conn_->write(kEnd);
    }
  }
  void close() override { conn_->close(); }

 private:
  // Appends one read's worth to pending; false means the peer ended the stream.
  asio::awaitable<bool> more() {
    std::array<std::uint8_t, 16 * 1024> buffer{};
    const std::size_t count = co_await conn_->read(buffer);
    if (count == 0) co_return false;
    pending_.insert(pending_.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    co_return true;
  }

  // The request line must have two spaces, "METHOD target version"; the version is not checked.
  void parse(std::string_view head) {
    auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      throw std::runtime_error("bad request line");
    }
    method_ = std::string(line.substr(0, first));
    target_ = std::string(line.substr(first + 1, second - first - 1));
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      auto next = head.find("\r\n", at);
      if (next == std::string_view::npos) next = head.size();
      const std::string_view field = head.substr(at, next - at);
      at = next + 2;
      const auto colon = field.find(':');
      // Lines without a colon are skipped. Names are lowercased, and a repeated name keeps its
      // last value. Only leading spaces are stripped from values.
      if (colon == std::string_view::npos) continue;
      std::string name(field.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      headers_[name] = std::string(value);
    }
    // A "chunked" transfer encoding wins over Content-Length; with neither, the body is empty.
    if (header("transfer-encoding") == "chunked") {
      chunked_request_ = true;
    } else if (!header("content-length").empty()) {
      body_left_ = std::stoul(header("content-length"));
    }
  }

  std::shared_ptr<Conn> conn_;
  // A reference to the connection-wide buffer, so the request must not outlive serve_xhttp's loop.
  std::vector<std::uint8_t>& pending_;
  std::string method_;
  std::string target_;
  std::map<std::string, std::string> headers_;
  std::size_t body_left_ = 0;
  bool chunked_request_ = false;
  bool need_chunk_end_ = false;
  bool body_done_ = false;
  std::string head_;
  bool chunked_response_ = false;
  bool finished_ = false;
};

}  // namespace

// One XHTTP session: the uplink (numbered packets or one streaming body) in order, towards
// the VLESS handler that the download request runs.
struct XhttpSession {
  explicit XhttpSession(const asio::any_io_executor& executor) : bell(executor) {}
  // Packets wait here, keyed by sequence number, until every lower number has been consumed;
  // stream_data holds the bytes ready for the reader.
  std::map<std::uint64_t, std::vector<std::uint8_t>> packets;
  std::uint64_t next_seq = 0;
  std::size_t posts_handled = 0;  // numbered posts being received right now
  // The highest number of concurrent posts seen, logged each time it grows.
  std::size_t most_posts_handled = 0;
  std::vector<std::uint8_t> stream_data;
  bool stream_up = false;
  bool upload_ended = false;
  bool download_gone = false;
  // Rung after every change to the session so that a waiting SessionConn::read looks again.
  Bell bell;
};

namespace {

class SessionConn final : public Conn {
 public:
  SessionConn(std::shared_ptr<XhttpSession> session, std::shared_ptr<Request> download)
      : session_(std::move(session)), download_(std::move(download)) {}
  // A packet moves into stream_data only once the buffer is drained, which keeps the order. With
  // packets 1 and 2 stored and next_seq 0, the read waits; once 0 arrives, it is served, then 1,
  // then 2.
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
    auto& s = *session_;
    for (;;) {
      if (s.stream_data.empty()) {
        const auto found = s.packets.find(s.next_seq);
        if (found != s.packets.end()) {
          s.stream_data = std::move(found->second);
          s.packets.erase(found);
          ++s.next_seq;
          continue;
        }
      }
      if (!s.stream_data.empty()) {
        const std::size_t count = std::min(buffer.size(), s.stream_data.size());
        std::memcpy(buffer.data(), s.stream_data.data(), count);
        s.stream_data.erase(s.stream_data.begin(),
                            s.stream_data.begin() + static_cast<long>(count));
        co_return count;
      }
      // Returns end of stream only after buffered bytes are drained and the upload has ended or
      // the download is gone.
      if (s.upload_ended || s.download_gone) co_return 0;
      co_await s.bell.wait();
    }
  }
  asio::awaitable<void> write(std::span<const std::uint8_t> data) override {
    co_await download_->write(data);
  }
  asio::awaitable<void> finish() override { co_await download_->finish(); }
  void close() override {
    // Setting download_gone makes a read blocked on the bell return 0 once it wakes.
    session_->download_gone = true;
    download_->close();
  }

 private:
  std::shared_ptr<XhttpSession> session_;
  std::shared_ptr<Request> download_;
};

// Servers ask for 100-1000 bytes of padding in the Referer's or the request's query.
bool padded(const Request& request) {
  // For example "x_padding=" followed by 150 'X' passes, while 99 or 1001 fail; counting stops at
  // the first character that is not 'X'.
  for (const std::string& text : {request.header("referer"), request.target()}) {
    const auto at = text.find("x_padding=");
    if (at == std::string::npos) continue;
    std::size_t count = 0;
    // 10 is the length of "x_padding=".
    for (std::size_t i = at + 10; i < text.size() && text[i] == 'X'; ++i) ++count;
    if (count >= 100 && count <= 1000) return true;
  }
  return false;
}

// Drops any query and wraps the path in slashes: "xh?ed=1" becomes "/xh/", and an empty setting
// becomes "/".
std::string base_path(const std::string& configured) {
  std::string path = configured.substr(0, configured.find('?'));
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (!path.ends_with('/')) path += '/';
  return path;
}

asio::awaitable<void> handle(std::shared_ptr<Request> request, const PeerOptions& options,
                             XhttpSessions& sessions) {
  auto executor = co_await asio::this_coro::executor;
  const std::string base = base_path(options.path);
  std::string target = request->target();
  target = target.substr(0, target.find('?'));
  // Accepts the base with or without its trailing slash: "/xh" matches "/xh/" and leads to
  // stream-one.
  if (!target.starts_with(base) && target + "/" != base) {
    request->respond(404, {}, false);
    co_await request->finish();
    co_return;
  }
  if (!padded(*request)) {
    std::cerr << "peer: XHTTP request without padding\n";
    request->respond(400, {}, false);
    co_await request->finish();
    co_return;
  }
  // With base "/xh/", "/xh/abc/7" gives session "abc" and seq "7", and "/xh/abc" gives an empty
  // seq.
  const std::string rest = target.size() > base.size() ? target.substr(base.size()) : "";
  const auto slash = rest.find('/');
  const std::string session_id = rest.substr(0, slash);
  const std::string seq = slash == std::string::npos ? "" : rest.substr(slash + 1);

  if (session_id.empty()) {
    // stream-one: this request carries both directions.
    if (request->method() != "POST") {
      request->respond(405, {}, false);
      co_await request->finish();
      co_return;
    }
    // The head is flushed before VLESS starts, so the client sees 200 even before any downlink
    // bytes.
    request->respond(200, {{"x-accel-buffering", "no"}, {"cache-control", "no-store"}}, true);
    co_await request->flush_head();
    co_await serve_vless(request, options.policy);
    co_return;
  }
  // The first request for an id creates the session, whether it is the GET or a POST.
  auto& slot = sessions.by_id[session_id];
  if (!slot) slot = std::make_shared<XhttpSession>(executor);
  auto session = slot;

  if (request->method() == "GET" && seq.empty()) {
    request->respond(200,
                     {{"x-accel-buffering", "no"},
                      {"cache-control", "no-store"},
                      {"content-type", "text/event-stream"},
                      {"x-padding", std::string(200, 'X')}},
                     true);
    co_await request->flush_head();
    // The GET response is the downlink, and the session's collected uplink is the read side.
    co_await serve_vless(std::make_shared<SessionConn>(session, request), options.policy);
    session->download_gone = true;
    session->bell.ring();
    // Removing the id means later requests with it start a fresh session, while posts still
    // running keep the old one through their shared pointer.
    sessions.by_id.erase(session_id);
    co_return;
  }
  if (request->method() != "POST") {
    request->respond(405, {}, false);
    co_await request->finish();
    co_return;
  }
  if (seq.empty()) {
    // stream-up: one streaming upload per session.
    if (session->stream_up) {
      // A second streaming upload for the same session is refused with 409.
      request->respond(409, {}, false);
      co_await request->finish();
      co_return;
    }
    session->stream_up = true;
    request->respond(200, {{"cache-control", "no-store"}}, true);
    co_await request->flush_head();
    std::array<std::uint8_t, 16 * 1024> buffer{};
    for (;;) {
      const std::size_t count = co_await request->read(buffer);
      if (count == 0) break;
      session->stream_data.insert(session->stream_data.end(), buffer.begin(),
                                  buffer.begin() + static_cast<long>(count));
      session->bell.ring();
    }
    // Lets SessionConn::read return end of stream once stream_data is drained.
    session->upload_ended = true;
    session->bell.ring();
    co_await request->finish();
    co_return;
  }
  // packet-up: one numbered piece of the uplink.
  std::uint64_t number = 0;
  // At most 18 digits keeps the value below 10^18, well under the uint64 range, so std::stoull
  // cannot overflow.
  bool numbered = !seq.empty() && seq.size() <= 18;
  for (const char c : seq) {
    if (c < '0' || c > '9') numbered = false;
  }
  if (!numbered) {
    request->respond(400, {}, false);
    co_await request->finish();
    co_return;
  }
  number = std::stoull(seq);
  // Counts posts that are still receiving; the catch block and the normal path below each undo it
  // once.
  ++session->posts_handled;
  if (session->posts_handled > session->most_posts_handled) {
    session->most_posts_handled = session->posts_handled;
    std::cerr << "peer: XHTTP posts at once: " << session->most_posts_handled << "\n";
  }
  std::vector<std::uint8_t> body;
  std::array<std::uint8_t, 16 * 1024> buffer{};
  try {
    for (;;) {
      const std::size_t count = co_await request->read(buffer);
      if (count == 0) break;
      body.insert(body.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
      // A single post body is capped at 1,000,000 bytes.
      if (body.size() > 1000000) throw std::runtime_error("packet too large");
    }
    // Held back as if the network had delayed it, so that later posts overtake it.
    if (options.xhttp_delay_even_posts.count() > 0 && number % 2 == 0) {
      asio::steady_timer delay(executor, options.xhttp_delay_even_posts);
      co_await delay.async_wait(asio::use_awaitable);
    }
  } catch (...) {
    --session->posts_handled;
    throw;
  }
  --session->posts_handled;
  // With next_seq 5, post 3 is refused as already consumed. Any post is refused once 30 packets
  // are waiting, and a repeated number at or above next_seq replaces the stored body.
  if (number < session->next_seq || session->packets.size() >= 30) {
    request->respond(400, {}, false);
  } else {
    if (number > session->next_seq) {
      std::cerr << "peer: XHTTP post " << number << " held until " << session->next_seq
                << " arrives\n";
    }
    session->packets[number] = std::move(body);
    session->bell.ring();
    request->respond(200, {{"cache-control", "no-store"}}, false);
  }
  co_await request->finish();
}

}  // namespace

asio::awaitable<void> serve_xhttp(std::shared_ptr<Conn> conn, bool h2, const PeerOptions& options,
                                  XhttpSessions& sessions) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<std::uint8_t> pending;
  if (!h2) {
    // Plain connections may speak HTTP/2 by prior knowledge: look at the preface.
    static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    std::array<std::uint8_t, 4096> buffer{};
    // Reads until the preface length is reached or a byte differs; "POST /" differs at byte 0, so
    // the loop stops at once and the bytes stay in pending as the start of an HTTP/1.1 head.
    while (pending.size() < kPreface.size()) {
      const std::size_t count = co_await conn->read(buffer);
      // An end of stream before any decision returns without closing conn.
      if (count == 0) co_return;
      pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
      if (std::memcmp(pending.data(), kPreface.data(), std::min(pending.size(), kPreface.size())) !=
          0) {
        break;
      }
    }
    // HTTP/2 only on a full preface match.
    h2 = pending.size() >= kPreface.size() &&
         std::memcmp(pending.data(), kPreface.data(), kPreface.size()) == 0;
  }
  std::cerr << "peer: XHTTP connection " << ++sessions.connections << "\n";
  if (h2) {
    auto server = std::make_shared<H2Server>(
        conn, executor, [&options, &sessions](std::shared_ptr<H2Exchange> exchange) {
          return handle(std::make_shared<H2Request>(std::move(exchange)), options, sessions);
        });
    // The bytes already read, including the preface, go to the server so none are lost.
    co_await server->run(std::move(pending));
    co_return;
  }
  for (;;) {
    // Each request gets a new H1Request, but all of them share pending.
    auto request = std::make_shared<H1Request>(conn, pending);
    if (!co_await request->read_head()) break;
    co_await handle(request, options, sessions);
    if (!request->keep_alive()) break;
    // Whatever body the handler left unread is skipped before the next request.
    std::array<std::uint8_t, 4096> sink{};
    // Drains the rest of the body so the next head is parsed from the right byte.
    while (co_await request->read(sink) > 0) {
    }
  }
  // Reached after a clean end between requests or a request asking to close.
  conn->close();
}

}  // namespace zelmor::peer
