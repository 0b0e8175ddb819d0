/*
 * Implements the peer's HTTP/2 server on nghttp2 over a Conn. run reads transport bytes into
 * nghttp2_session_mem_recv. The static Callbacks turn frames into per-stream H2Exchange state and
 * start handler_ on its own coroutine once a request's HEADERS frame is complete. A separate
 * sender coroutine drains nghttp2_session_mem_send into transport writes and sleeps on send_bell_
 * until kick(). exchanges_ holds weak references, so a stream lives as long as its handler's
 * shared_ptr; starting_ keeps new streams alive until the handler starts.
 */
#include "tools/protocol_peer/peer_h2.hpp"

#include <nghttp2/nghttp2.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <iostream>

namespace zelmor::peer {

// The timer never expires on its own; only ring() cancels it. as_tuple turns that cancellation
// into a normal return. A ring with no pending wait is lost, so every waiter loops and re-checks
// its condition.
asio::awaitable<void> Bell::wait() {
  timer_.expires_at(asio::steady_timer::time_point::max());
  co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
}

struct H2Server::Callbacks {
  static H2Server& server(void* p) { return *static_cast<H2Server*>(p); }

  // Looks in starting_ first, which holds strong references. A null result means the stream is
  // unknown or its handler already dropped the exchange.
  static std::shared_ptr<H2Exchange> exchange(H2Server& s, std::int32_t id) {
    if (auto found = s.starting_.find(id); found != s.starting_.end()) return found->second;
    if (auto found = s.exchanges_.find(id); found != s.exchanges_.end())
      return found->second.lock();
    return nullptr;
  }

  // Only request HEADERS create an exchange, not trailers. starting_ owns it until the frame
  // completes.
  static int begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* p) {
    auto& s = server(p);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto created = std::make_shared<H2Exchange>(s.shared_from_this(), frame->hd.stream_id);
      s.starting_[frame->hd.stream_id] = created;
      s.exchanges_[frame->hd.stream_id] = created;
    }
    return 0;
  }

  // :method and :path get their own fields. Every other field, pseudo-headers included, goes to
  // headers_, where a repeated name keeps its last value.
  static int header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                    std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                    std::uint8_t, void* p) {
    auto e = exchange(server(p), frame->hd.stream_id);
    if (!e) return 0;
    std::string key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":method") {
      e->method_ = text;
    } else if (key == ":path") {
      e->path_ = text;
    } else {
      e->headers_[key] = text;
    }
    return 0;
  }

  // END_STREAM on either HEADERS or DATA ends the request body. A complete HEADERS frame moves the
  // exchange out of starting_ into the handler, so a later trailer HEADERS finds nothing there and
  // starts nothing.
  static int frame(nghttp2_session*, const nghttp2_frame* frame, void* p) {
    auto& s = server(p);
    auto e = exchange(s, frame->hd.stream_id);
    if (!e) return 0;
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      e->in_ended_ = true;
      e->readable_.ring();
    }
    if (frame->hd.type == NGHTTP2_HEADERS) {
      const auto found = s.starting_.find(frame->hd.stream_id);
      if (found != s.starting_.end()) {
        auto started = found->second;
        s.starting_.erase(found);
        asio::co_spawn(s.transport_executor_, s.handler_(started), [](std::exception_ptr error) {
          if (!error) return;
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            std::cerr << "peer: HTTP/2 handler: " << e.what() << "\n";
          }
        });
      }
    }
    return 0;
  }

  static int data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* bytes,
                  std::size_t length, void* p) {
    auto e = exchange(server(p), id);
    if (!e) return 0;
    e->body_in_.insert(e->body_in_.end(), bytes, bytes + length);
    e->readable_.ring();
    return 0;
  }

  // Wakes both a reader and a writer so they see gone_. If the handler never started, erasing
  // starting_ drops the last reference.
  static int closed(nghttp2_session*, std::int32_t id, std::uint32_t, void* p) {
    auto& s = server(p);
    if (auto e = exchange(s, id)) {
      e->gone_ = true;
      e->readable_.ring();
      e->writable_.ring();
    }
    s.starting_.erase(id);
    s.exchanges_.erase(id);
    return 0;
  }

  // nghttp2 pulls response body bytes here. With nothing queued and the output not ended, the
  // callback defers and sets waiting_for_data_ so that write or finish resumes it. With trailers,
  // the DATA frame omits END_STREAM and the trailer HEADERS carries it.
  static ssize_t body(nghttp2_session* session, std::int32_t id, std::uint8_t* out,
                      std::size_t length, std::uint32_t* flags, nghttp2_data_source*, void* p) {
    auto e = exchange(server(p), id);
    if (!e) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    if (e->body_out_.empty()) {
      if (!e->out_ended_) {
        e->waiting_for_data_ = true;
        return NGHTTP2_ERR_DEFERRED;
      }
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!e->trailers_.empty()) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        std::vector<nghttp2_nv> fields;
        for (auto& [k, v] : e->trailers_) {
          fields.push_back({reinterpret_cast<std::uint8_t*>(k.data()),
                            reinterpret_cast<std::uint8_t*>(v.data()), k.size(), v.size(),
                            NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_submit_trailer(session, id, fields.data(), fields.size());
      }
      return 0;
    }
    const std::size_t count = std::min(length, e->body_out_.size());
    std::memcpy(out, e->body_out_.data(), count);
    e->body_out_.erase(e->body_out_.begin(), e->body_out_.begin() + static_cast<long>(count));
    // Freed room may let a writer blocked at 512 KiB continue.
    e->writable_.ring();
    return static_cast<ssize_t>(count);
  }
};

// `this` becomes nghttp2's user data, which Callbacks::server casts back. The SETTINGS frame is
// only queued here and goes out once sender runs.
H2Server::H2Server(std::shared_ptr<Conn> transport, asio::any_io_executor executor, Handler handler)
    : transport_(std::move(transport)),
      transport_executor_(executor),
      handler_(std::move(handler)),
      send_bell_(executor) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::closed);
  nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 200}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
}

H2Server::~H2Server() {
  nghttp2_session_del(session_);
}

// Batches output until nghttp2 has none left or the batch passes 256 KiB; a single chunk can push
// it over. self keeps the server alive while the coroutine runs.
asio::awaitable<void> H2Server::sender() {
  auto self = shared_from_this();
  std::vector<std::uint8_t> out;
  while (!dead_) {
    out.clear();
    for (;;) {
      const std::uint8_t* data = nullptr;
      const auto size = nghttp2_session_mem_send(session_, &data);
      if (size <= 0) break;
      out.insert(out.end(), data, data + size);
      if (out.size() > 256 * 1024) break;
    }
    if (out.empty()) {
      co_await send_bell_.wait();
      continue;
    }
    co_await transport_->write(out);
  }
}

// When sender ends for any reason, the transport is closed, which also ends the read loop below.
// preread holds bytes already taken off the transport.
asio::awaitable<void> H2Server::run(std::vector<std::uint8_t> preread) {
  auto self = shared_from_this();
  asio::co_spawn(transport_executor_, sender(), [self](std::exception_ptr) {
    self->dead_ = true;
    self->transport_->close();
  });
  std::vector<std::uint8_t> buffer(64 * 1024);
  try {
    if (!preread.empty() &&
        nghttp2_session_mem_recv(session_, preread.data(), preread.size()) < 0) {
      throw std::runtime_error("bad HTTP/2 preface");
    }
    // Callbacks may have queued frames such as SETTINGS acknowledgements, so the sender is woken
    // after each batch of input.
    kick();
    for (;;) {
      const std::size_t count = co_await transport_->read(buffer);
      if (count == 0) break;
      if (nghttp2_session_mem_recv(session_, buffer.data(), count) < 0) {
        throw std::runtime_error("bad HTTP/2 input");
      }
      kick();
    }
  } catch (const std::exception& error) {
    std::cerr << "peer: HTTP/2 connection: " << error.what() << "\n";
  }
  // Wakes the sender so it sees dead_ and exits, then wakes every live exchange so blocked reads
  // throw and writes stop waiting.
  dead_ = true;
  kick();
  for (auto& [id, weak] : exchanges_) {
    if (auto e = weak.lock()) {
      e->gone_ = true;
      e->readable_.ring();
      e->writable_.ring();
    }
  }
  transport_->close();
}

H2Exchange::H2Exchange(std::shared_ptr<H2Server> server, std::int32_t id)
    : server_(std::move(server)),
      id_(id),
      readable_(server_->transport_executor_),
      writable_(server_->transport_executor_) {}

// If a handler drops an open stream before its response is fully queued, the stream is reset with
// CANCEL so the client stops waiting. For example, respond(200) with no finish leads here.
H2Exchange::~H2Exchange() {
  if (!gone_ && !server_->dead_ && !(out_ended_ && body_out_.empty())) {
    nghttp2_submit_rst_stream(server_->session_, NGHTTP2_FLAG_NONE, id_, NGHTTP2_CANCEL);
    server_->kick();
  }
}

// A missing header reads as an empty string. Names must match exactly as they were received.
std::string H2Exchange::header(const std::string& name) const {
  const auto found = headers_.find(name);
  return found == headers_.end() ? std::string() : found->second;
}

void H2Exchange::respond(int status,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         bool end) {
  std::vector<std::pair<std::string, std::string>> all = {{":status", std::to_string(status)}};
  all.insert(all.end(), headers.begin(), headers.end());
  std::vector<nghttp2_nv> fields;
  for (auto& [k, v] : all) {
    fields.push_back({reinterpret_cast<std::uint8_t*>(k.data()),
                      reinterpret_cast<std::uint8_t*>(v.data()), k.size(), v.size(),
                      NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.read_callback = &H2Server::Callbacks::body;
  // Without a data provider, the HEADERS frame itself ends the stream; out_ended_ records that so
  // close and the destructor leave it alone.
  if (end) out_ended_ = true;
  nghttp2_submit_response(server_->session_, id_, fields.data(), fields.size(),
                          end ? nullptr : &provider);
  responded_ = true;
  server_->kick();
}

// An empty buffer after waking means end of data, unless the stream went away without END_STREAM,
// which counts as a reset.
asio::awaitable<std::size_t> H2Exchange::read(std::span<std::uint8_t> buffer) {
  while (body_in_.empty() && !in_ended_ && !gone_) co_await readable_.wait();
  if (body_in_.empty()) {
    if (gone_ && !in_ended_) throw std::runtime_error("stream reset");
    co_return 0;
  }
  const std::size_t count = std::min(buffer.size(), body_in_.size());
  std::memcpy(buffer.data(), body_in_.data(), count);
  body_in_.erase(body_in_.begin(), body_in_.begin() + static_cast<long>(count));
  co_return count;
}

// The first write implies a 200 response. It then waits while more than 512 KiB is queued, which
// gives the writer backpressure.
asio::awaitable<void> H2Exchange::write(std::span<const std::uint8_t> data) {
  if (gone_ || server_->dead_) throw std::runtime_error("stream gone");
  if (!responded_) respond(200, {});
  body_out_.insert(body_out_.end(), data.begin(), data.end());
  if (waiting_for_data_) {
    waiting_for_data_ = false;
    nghttp2_session_resume_data(server_->session_, id_);
  }
  server_->kick();
  while (body_out_.size() > 512 * 1024 && !gone_ && !server_->dead_) co_await writable_.wait();
}

// Finishing twice does nothing. Resuming lets the body callback see out_ended_ and send EOF with
// any trailers.
asio::awaitable<void> H2Exchange::finish() {
  if (gone_ || server_->dead_ || out_ended_) co_return;
  if (!responded_) respond(200, {});
  out_ended_ = true;
  if (waiting_for_data_) {
    waiting_for_data_ = false;
    nghttp2_session_resume_data(server_->session_, id_);
  }
  server_->kick();
}

// Once the response has ended, or the stream or connection is gone, closing sends nothing.
void H2Exchange::close() {
  if (gone_ || server_->dead_ || out_ended_) return;
  nghttp2_submit_rst_stream(server_->session_, NGHTTP2_FLAG_NONE, id_, NGHTTP2_CANCEL);
  gone_ = true;
  server_->kick();
}

}  // namespace zelmor::peer
