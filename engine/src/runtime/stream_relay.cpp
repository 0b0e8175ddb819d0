#include "runtime/stream_relay.hpp"

#include "net/buffer_pool.hpp"
#include "net/exact_allocator.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace zelmor::engine::runtime {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// 64 KiB per direction: several TLS records and a whole offloaded segment per read, so bulk
// transfers take few wake-ups.
constexpr std::size_t kChunk = PooledBuffer::kData;

// What the two directions and the idle watch of one relay share: one allocation per relayed
// connection. A tunnel holds thousands of connections that are quiet most of the time, so per
// connection the relay keeps only a coroutine for each direction and one timer wait; the idle
// watch is a plain handler, not a coroutine of its own.
struct RelayState {
  RelayState(const asio::any_io_executor& executor, ByteStream& a, ByteStream& b,
             std::chrono::milliseconds idle)
      : a(a), b(b), idle(idle), idle_timer(executor), finished(executor) {}

  ByteStream& a;
  ByteStream& b;
  std::chrono::milliseconds idle;
  Clock::time_point last_activity = Clock::now();
  asio::steady_timer idle_timer;
  // Wakes the a-to-b direction when it ended first and waits for the other.
  asio::steady_timer finished;
  int running = 2;
  // Set once both directions have ended: the streams may be gone by the time a timer handler
  // that was already queued runs.
  bool done = false;
};

// Copies one direction until it ends: at the end of stream the half close is passed on and
// the other direction carries on; an error (or the idle watch closing the streams) closes both,
// which ends the other direction too. The a-to-b direction is the one the caller awaits: it
// returns only once the other has ended as well.
asio::awaitable<void> pump(std::shared_ptr<RelayState> state, bool a_to_b) {
  ByteStream& from = a_to_b ? state->a : state->b;
  ByteStream& to = a_to_b ? state->b : state->a;
  // How the direction ended. The usual ends (the peer's end, a reset, a stream the other
  // direction closed) come back as codes; an exception means something else went wrong.
  boost::system::error_code end;
  try {
    bool drained = true;
    for (;;) {
      // A quiet direction waits without a buffer (most of a tunnel's connections are quiet);
      // one is lent from the pool for each piece that moves. After a full read more is
      // probably waiting, and the read goes ahead at once.
      if (drained) co_await from.wait_readable();
      PooledBuffer buffer = PooledBuffer::take();
      const auto read = co_await from.try_read_some(buffer.span().first(kChunk));
      if (read.error) {
        end = read.error;
        break;
      }
      drained = read.bytes < kChunk;
      state->last_activity = Clock::now();
      end = co_await to.try_write(std::span<const std::byte>(buffer.data(), read.bytes));
      if (end) break;
      state->last_activity = Clock::now();
    }
  } catch (const boost::system::system_error& error) {
    end = error.code();
  } catch (const std::exception&) {
    // A relay ends when either side does; resets and closes are how connections end, not faults
    // worth a log line each.
    end = asio::error::connection_aborted;
  }
  const bool ended = end == asio::error::eof;
  bool passed_on = false;
  if (ended) {
    try {
      co_await to.shutdown_write();
      passed_on = true;
    } catch (const std::exception&) {
    }
  }
  if (!passed_on) {
    from.close();
    to.close();
  }
  if (!a_to_b) co_return;
  --state->running;
  while (state->running > 0) {
    state->finished.expires_at(asio::steady_timer::time_point::max());
    co_await state->finished.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  state->done = true;
  state->idle_timer.cancel();
}

// Closes both streams once no byte has moved either way for the idle time; re-arms itself for
// the rest of the time otherwise. Ends when the relay cancels the timer.
void watch_idle(std::shared_ptr<RelayState> state) {
  RelayState& s = *state;
  s.idle_timer.expires_at(s.last_activity + s.idle);
  s.idle_timer.async_wait(asio::bind_allocator(
      ExactAllocator<void>(), [state = std::move(state)](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted || state->done) return;
        if (Clock::now() < state->last_activity + state->idle) {
          watch_idle(state);
          return;
        }
        state->a.close();
        state->b.close();
      }));
}

}  // namespace

asio::awaitable<void> relay_streams(ByteStream& a, ByteStream& b, std::chrono::milliseconds idle) {
  // Not a coroutine itself: the returned direction is the relay, one frame less per connection.
  const auto executor = a.get_executor();
  auto state = std::make_shared<RelayState>(executor, a, b, idle);
  watch_idle(state);
  asio::co_spawn(executor, pump(state, false), [state](std::exception_ptr) {
    if (--state->running == 0) state->finished.cancel();
  });
  return pump(std::move(state), true);
}

}  // namespace zelmor::engine::runtime
