#include "outbound/mux_connection.hpp"

#include "net/buffer_pool.hpp"
#include "net/exact_allocator.hpp"
#include "net/pooled_byte_queue.hpp"
#include "transport/transport_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// TCP data goes in frames of at most this much; a 64 KiB write still leaves as one write of
// several frames, so the frame size costs only their 8-byte headers.
constexpr std::size_t kStreamPiece = 8192;

boost::system::system_error aborted() {
  return boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> at_once() {
  co_return;
}

}  // namespace

// One flow on a mux connection, shared by its handle (the stream or datagram path a caller
// holds) and the connection's reader while it hands the session a frame.
class MuxSession {
 public:
  MuxSession(std::shared_ptr<MuxConnection> connection, std::uint16_t id, Destination to)
      : connection(std::move(connection)),
        id(id),
        to(std::move(to)),
        readable(this->connection->executor_),
        drained(this->connection->executor_) {}

  asio::any_io_executor executor() const { return connection->executor_; }
  asio::awaitable<void> write(const mux::FrameHeader& header,
                              std::span<const std::span<const std::byte>> data, std::size_t piece) {
    co_await connection->write_frames(header, data, piece);
  }

  bool datagrams() const { return to.network == Network::udp; }
  bool finished() const { return closed || peer_ended || failure.has_value(); }
  bool has_data() const { return datagrams() ? front < inbox.size() : !bytes.empty(); }

  void wake() {
    reader_waits = false;
    room_wanted = false;
    readable.cancel();
    drained.cancel();
  }

  void push(std::span<const std::byte> data) {
    if (datagrams()) {
      inbox.emplace_back(data.begin(), data.end());
    } else {
      bytes.append(data);
    }
    buffered += data.size();
    if (reader_waits) {
      reader_waits = false;
      readable.cancel();
    }
  }

  // Whether data, an end or a failure is there for the reader.
  bool ready() const { return has_data() || finished(); }
  // Completes at once when the reader has something, else at the next wake-up: one wait at
  // most, not a coroutine of its own, so that a quiet flow waits here without a frame.
  asio::awaitable<void> wait_ready() {
    if (ready()) return at_once();
    return next_wake();
  }
  // One wait for the next wake-up; readers loop `while (!ready())`. Not a coroutine of its own,
  // so that an idle flow's reader holds one frame less. A wake-up is a cancellation: the
  // result says nothing and is left in `wake_result`.
  asio::awaitable<void> next_wake() {
    reader_waits = true;
    readable.expires_at(asio::steady_timer::time_point::max());
    return readable.async_wait(asio::bind_allocator(
        ExactAllocator<void>(), asio::redirect_error(asio::use_awaitable, wake_result)));
  }

  // Why the session can no longer send: closed here, failed, or ended (by the server, or its
  // uplink by us); nothing while it can.
  boost::system::error_code send_refusal() const {
    if (closed) return asio::error::operation_aborted;
    if (failure) return failure->code();
    if (peer_ended || write_ended) return asio::error::broken_pipe;
    return {};
  }

  // Throws the refusal, a failure with its own message.
  void check_open() const {
    if (failure && !closed) throw *failure;
    if (const auto refusal = send_refusal()) throw boost::system::system_error(refusal);
  }

  // After the data: what the reader meets at the end.
  boost::system::error_code end() const {
    if (closed) return asio::error::operation_aborted;
    if (failure) return failure->code();
    return asio::error::eof;
  }

  [[noreturn]] void throw_end() const {
    if (failure && !closed) throw *failure;
    throw boost::system::system_error(end());
  }

  std::size_t take(std::span<std::byte> out) {
    const std::size_t copied = bytes.take(out);
    buffered -= copied;
    if (copied > 0) room_made();
    return copied;
  }

  std::vector<std::byte> take_datagram() {
    auto datagram = std::move(inbox[front]);
    buffered -= datagram.size();
    pop_front();
    return datagram;
  }

  void pop_front() {
    // A moved-from temporary frees the datagram's storage (assigning `{}` would keep it).
    inbox[front] = std::vector<std::byte>();
    ++front;
    if (front == inbox.size()) {
      inbox.clear();
      front = 0;
    } else if (front >= 64 && 2 * front >= inbox.size()) {
      // A reader that never quite catches up would otherwise grow the list of spent datagrams.
      inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(front));
      front = 0;
    }
    room_made();
  }

  // Wakes the connection's reader if it waits for this inbox to have room.
  void room_made() {
    if (!room_wanted) return;
    room_wanted = false;
    drained.cancel();
  }

  void close() {
    if (closed) return;
    closed = true;
    const bool tell = announced && !peer_ended && !failure;
    inbox.clear();
    bytes.clear();
    front = 0;
    buffered = 0;
    wake();
    connection->end_session(id, tell);
  }

  std::shared_ptr<MuxConnection> connection;
  std::uint16_t id;
  Destination to;
  // Downlink of a UDP session: datagrams, taken from `front` on.
  std::vector<std::vector<std::byte>> inbox;
  std::size_t front = 0;
  // Downlink of a TCP session.
  PooledByteQueue bytes;
  std::size_t buffered = 0;
  bool announced = false;
  bool closed = false;
  bool peer_ended = false;
  bool write_ended = false;
  std::optional<boost::system::system_error> failure;
  // Wakes the session's reader when data or an end arrives, if it waits (`reader_waits`).
  asio::steady_timer readable;
  boost::system::error_code wake_result;
  bool reader_waits = false;
  // Wakes the connection's reader when the session's inbox has room again, if it waits for that
  // (`room_wanted`).
  asio::steady_timer drained;
  bool room_wanted = false;
};

namespace {

class MuxStream final : public ByteStream {
 public:
  explicit MuxStream(std::shared_ptr<MuxSession> session) : session_(std::move(session)) {}
  ~MuxStream() override { session_->close(); }

  asio::any_io_executor get_executor() override { return session_->executor(); }

  // The end as try_read_some reports it, thrown (a failure with its own message).
  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    auto session = session_;
    const auto read = co_await try_read_some(buffer);
    if (read.error) session->throw_end();
    co_return read.bytes;
  }

  asio::awaitable<ReadOutcome> try_read_some(std::span<std::byte> buffer) override {
    auto session = session_;
    while (!session->ready()) co_await session->next_wake();
    if (!session->closed && session->has_data()) co_return ReadOutcome{session->take(buffer), {}};
    co_return ReadOutcome{0, session->end()};
  }

  // After a wake-up read_some waits again in the unlikely case that nothing is there.
  asio::awaitable<void> wait_readable() override { return session_->wait_ready(); }

  asio::awaitable<void> write(std::span<const std::byte> data) override {
    auto session = session_;
    session->check_open();
    if (data.empty()) co_return;
    co_await send(*session, data);
  }

  asio::awaitable<boost::system::error_code> try_write(std::span<const std::byte> data) override {
    auto session = session_;
    if (const auto refusal = session->send_refusal()) co_return refusal;
    if (data.empty()) co_return boost::system::error_code{};
    try {
      co_await send(*session, data);
    } catch (const boost::system::system_error& error) {
      co_return error.code();
    }
    co_return boost::system::error_code{};
  }

  // The framing has no half close: the end frame ends the uplink, and the session stays open
  // for the downlink until the server ends it. Once the server has ended it there is nobody
  // left to tell.
  asio::awaitable<void> shutdown_write() override {
    auto session = session_;
    if (session->peer_ended && !session->closed && !session->failure) co_return;
    session->check_open();
    session->write_ended = true;
    const auto header = mux::header(session->id, mux::Status::end);
    co_await session->write(header, {}, 0);
  }

  void close() override { session_->close(); }

 private:
  static asio::awaitable<void> send(MuxSession& session, std::span<const std::byte> data) {
    const auto header = mux::header(session.id, mux::Status::keep);
    const std::span<const std::byte> pieces[] = {data};
    co_await session.write(header, pieces, kStreamPiece);
  }

  std::shared_ptr<MuxSession> session_;
};

class MuxDatagramPath final : public DatagramPath {
 public:
  explicit MuxDatagramPath(std::shared_ptr<MuxSession> session) : session_(std::move(session)) {}
  ~MuxDatagramPath() override { session_->close(); }

  asio::any_io_executor get_executor() override { return session_->executor(); }

  // Packets for other ends than the session's, empty ones and ones over the frame limit are
  // dropped, as UDP may.
  asio::awaitable<void> send(const Destination& to, std::span<const std::byte> payload) override {
    const std::span<const std::byte> one[] = {payload};
    co_await send_all(to, one);
  }

  asio::awaitable<void> send_all(const Destination& to,
                                 std::span<const std::span<const std::byte>> payloads) override {
    auto session = session_;
    session->check_open();
    if (!to.same_end(session->to)) co_return;
    std::vector<std::span<const std::byte>> sendable;
    for (const auto payload : payloads) {
      if (!payload.empty() && payload.size() <= mux::kMaxData) sendable.push_back(payload);
    }
    if (sendable.empty()) co_return;
    const auto header = mux::header(session->id, mux::Status::keep);
    co_await session->write(header, sendable, mux::kMaxData);
  }

  // Replies carry the session's destination unless the server names their source. Throws
  // asio::error::eof when the server ends the session.
  asio::awaitable<Datagram> receive() override {
    auto session = session_;
    while (!session->ready()) co_await session->next_wake();
    if (session->closed) throw aborted();
    if (!session->has_data()) session->throw_end();
    co_return Datagram{session->to, session->take_datagram()};
  }

  asio::awaitable<void> wait_readable() override { return session_->wait_ready(); }

  void close() override { session_->close(); }

 private:
  std::shared_ptr<MuxSession> session_;
};

}  // namespace

MuxConnection::MuxConnection(asio::any_io_executor executor, MuxLimits limits)
    : executor_(std::move(executor)),
      limits_(limits),
      opened_(executor_),
      idle_(executor_),
      write_lock_(executor_) {}

MuxConnection::~MuxConnection() = default;

bool MuxConnection::accepts_session() const {
  return (state_ == State::opening || state_ == State::open) &&
         sessions_.size() < limits_.concurrency && served_ < limits_.sessions_per_connection;
}

void MuxConnection::start(std::unique_ptr<ByteStream> stream) {
  if (state_ != State::opening) {
    stream->close();
    return;
  }
  stream_ = std::move(stream);
  state_ = State::open;
  opened_.cancel();
  asio::co_spawn(executor_, read_frames(), asio::detached);
  if (sessions_.empty()) arm_idle_close();
}

void MuxConnection::fail_open(const boost::system::system_error& error) {
  if (state_ == State::opening) break_with(error);
}

std::shared_ptr<MuxSession> MuxConnection::reserve(const Destination& to) {
  if (!accepts_session()) {
    if (failure_) throw *failure_;
    throw aborted();
  }
  const std::uint16_t id = next_id_++;
  ++served_;
  auto session = std::make_shared<MuxSession>(shared_from_this(), id, to);
  sessions_.emplace(id, session);
  return session;
}

asio::awaitable<void> MuxConnection::wait_open() {
  while (state_ == State::opening) {
    opened_.expires_at(asio::steady_timer::time_point::max());
    co_await opened_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (state_ != State::open) {
    if (failure_) throw *failure_;
    throw aborted();
  }
}

asio::awaitable<void> MuxConnection::open_session(std::shared_ptr<MuxSession> session) {
  co_await wait_open();
  if (session->closed) throw aborted();
  if (session->failure) throw *session->failure;
  session->announced = true;
  const auto header = mux::header(session->id, mux::Status::open, session->to);
  co_await write_frames(header, {}, 0);
}

template <typename Handle, typename Result>
asio::awaitable<std::unique_ptr<Result>> MuxConnection::open_as(Destination to, Network network,
                                                                Opener open) {
  to.network = network;
  // The handle exists before the first wait, so that a failure or cancellation closes the
  // session.
  auto session = reserve(to);
  std::unique_ptr<Result> handle = std::make_unique<Handle>(session);
  if (open) co_await open();
  co_await open_session(session);
  co_return handle;
}

asio::awaitable<std::unique_ptr<ByteStream>> MuxConnection::open_stream(Destination to,
                                                                        Opener open) {
  co_return co_await open_as<MuxStream, ByteStream>(std::move(to), Network::tcp, std::move(open));
}

asio::awaitable<std::unique_ptr<DatagramPath>> MuxConnection::open_datagrams(Destination to,
                                                                             Opener open) {
  co_return co_await open_as<MuxDatagramPath, DatagramPath>(std::move(to), Network::udp,
                                                            std::move(open));
}

asio::awaitable<void> MuxConnection::write_frames(const mux::FrameHeader& header,
                                                  std::span<const std::span<const std::byte>> data,
                                                  std::size_t piece) {
  auto self = shared_from_this();
  auto guard = co_await write_lock_.lock();
  if (state_ != State::open) {
    if (failure_) throw *failure_;
    throw aborted();
  }
  out_.clear();
  if (data.empty()) {
    mux::append_frame(out_, header, {}, false);
  } else {
    for (auto rest : data) {
      while (!rest.empty()) {
        const std::size_t n = std::min(rest.size(), piece);
        mux::append_frame(out_, header, rest.first(n), true);
        rest = rest.subspan(n);
      }
    }
  }
  try {
    co_await stream_->write(out_);
  } catch (const boost::system::system_error& error) {
    break_with(error);
    throw;
  }
  // A connection that carried bulk data keeps no large buffer once it goes quiet.
  if (out_.capacity() > 16 * 1024) out_ = {};
}

void MuxConnection::end_session(std::uint16_t id, bool tell_server) {
  sessions_.erase(id);
  if (tell_server && state_ == State::open) {
    asio::co_spawn(
        executor_,
        [](std::shared_ptr<MuxConnection> self, std::uint16_t id) -> asio::awaitable<void> {
          const auto header = mux::header(id, mux::Status::end);
          co_await self->write_frames(header, {}, 0);
        }(shared_from_this(), id),
        [](std::exception_ptr) {
          // A write that fails has already broken the connection and failed its sessions.
        });
  }
  if (sessions_.empty()) arm_idle_close();
}

void MuxConnection::arm_idle_close() {
  if (state_ != State::open) return;
  if (served_ >= limits_.sessions_per_connection) {
    close();
    return;
  }
  idle_.expires_after(limits_.idle_close);
  asio::co_spawn(
      executor_,
      [](std::shared_ptr<MuxConnection> self) -> asio::awaitable<void> {
        const auto [error] = co_await self->idle_.async_wait(asio::as_tuple(asio::use_awaitable));
        // A later arming cancels this wait; a session opened since keeps the connection.
        if (!error && self->sessions_.empty()) self->close();
      }(shared_from_this()),
      asio::detached);
}

asio::awaitable<void> MuxConnection::read_frames() {
  auto self = shared_from_this();
  // The part of a frame that one read left incomplete. A quiet connection holds no read
  // buffer: it waits for readability and borrows a pooled block only for the read.
  std::vector<std::byte> carry;
  static_assert(2 + mux::kMaxMeta + 2 + mux::kMaxData <= PooledBuffer::kSize);
  try {
    for (;;) {
      co_await stream_->wait_readable();
      auto block = PooledBuffer::take();
      const auto space = block.span();
      std::memcpy(space.data(), carry.data(), carry.size());
      std::size_t have = carry.size();
      have += co_await stream_->read_some(space.subspan(have));
      std::size_t used = 0;
      while (auto frame = mux::decode_frame(space.first(have).subspan(used))) {
        auto session = receiver(*frame);
        if (session && inbox_full(*session)) {
          co_await wait_for_room(session);
          if (state_ != State::open) co_return;
          // The session may have ended while its frame waited.
          session = receiver(*frame);
        }
        if (session) deliver(*session, *frame);
        used += frame->size;
        if (state_ != State::open) co_return;
      }
      carry.assign(space.begin() + static_cast<std::ptrdiff_t>(used),
                   space.begin() + static_cast<std::ptrdiff_t>(have));
    }
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::eof) {
      break_with(boost::system::system_error(asio::error::connection_aborted,
                                             "mux: the server ended the connection"));
    } else {
      break_with(error);
    }
  }
}

std::shared_ptr<MuxSession> MuxConnection::receiver(const mux::Frame& frame) const {
  const auto status = frame.header.status;
  if (status == mux::Status::keep_alive || status == mux::Status::open) return nullptr;
  // Frames for a session closed here may still be on their way: dropped.
  const auto found = sessions_.find(frame.header.session);
  return found == sessions_.end() ? nullptr : found->second.lock();
}

bool MuxConnection::inbox_full(const MuxSession& session) const {
  return !session.datagrams() && session.buffered >= limits_.inbox_bytes && !session.closed &&
         state_ == State::open;
}

asio::awaitable<void> MuxConnection::wait_for_room(std::shared_ptr<MuxSession> session) {
  // The framing has no flow control of its own: while one session's reader lags behind, the
  // connection's reader waits here, and every session on the connection waits with it.
  while (inbox_full(*session)) {
    session->room_wanted = true;
    session->drained.expires_at(asio::steady_timer::time_point::max());
    co_await session->drained.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void MuxConnection::deliver(MuxSession& session, const mux::Frame& frame) {
  if (!frame.data.empty()) {
    if (!session.datagrams()) {
      session.push(frame.data);
    } else if (session.inbox.size() - session.front < limits_.inbox_datagrams) {
      session.push(frame.data);
    }
  }
  if (frame.header.status == mux::Status::end) {
    session.peer_ended = true;
    // Once this side has ended its uplink, servers end the session with the error option set
    // even when the downlink came whole: that end is the flow's orderly end.
    if ((frame.header.option & mux::kOptionError) != 0 && !session.write_ended) {
      session.failure.emplace(make_error_code(TransportError::proxy_rejected),
                              "mux: the server ended the flow with an error");
    }
    session.wake();
    sessions_.erase(frame.header.session);
    if (sessions_.empty()) arm_idle_close();
  }
}

void MuxConnection::break_with(const boost::system::system_error& error) {
  if (state_ == State::broken || state_ == State::closed) return;
  state_ = State::broken;
  failure_ = error;
  if (stream_) stream_->close();
  opened_.cancel();
  idle_.cancel();
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [id, weak] : sessions) {
    if (auto session = weak.lock()) {
      session->failure = error;
      session->wake();
    }
  }
}

void MuxConnection::close() {
  if (state_ == State::closed) return;
  break_with(aborted());
  state_ = State::closed;
}

}  // namespace zelmor::engine
