#include "runtime/stream_relay.hpp"

#include "net/buffer_pool.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelmor::engine::runtime {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// 64 KiB per direction: several TLS records and a whole offloaded segment per read, so bulk
// transfers take few wake-ups.
constexpr std::size_t kChunk = PooledBuffer::kData;

asio::awaitable<void> pump(ByteStream& from, ByteStream& to, Clock::time_point& last_activity) {
  bool ended = false;
  try {
    bool drained = true;
    for (;;) {
      // A quiet direction waits without a buffer (most of a tunnel's connections are quiet);
      // one is lent from the pool for each piece that moves. After a full read more is
      // probably waiting, and the read goes ahead at once.
      if (drained) co_await from.wait_readable();
      PooledBuffer buffer = PooledBuffer::take();
      const std::size_t got = co_await from.read_some(buffer.span().first(kChunk));
      drained = got < kChunk;
      last_activity = Clock::now();
      co_await to.write(std::span<const std::byte>(buffer.data(), got));
      last_activity = Clock::now();
    }
  } catch (const boost::system::system_error& error) {
    ended = error.code() == asio::error::eof;
  } catch (const std::exception&) {
    // A relay ends when either side does; resets and closes are how connections end, not faults
    // worth a log line each.
  }
  if (ended) {
    try {
      co_await to.shutdown_write();
      co_return;
    } catch (const std::exception&) {
    }
  }
  from.close();
  to.close();
}

asio::awaitable<void> watch_idle(ByteStream& a, ByteStream& b, Clock::time_point& last_activity,
                                 std::chrono::milliseconds idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto deadline = last_activity + idle;
    if (Clock::now() >= deadline) break;
    timer.expires_at(deadline);
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted) co_return;  // the relay finished first
  }
  a.close();
  b.close();
}

}  // namespace

asio::awaitable<void> relay_streams(ByteStream& a, ByteStream& b, std::chrono::milliseconds idle) {
  Clock::time_point last_activity = Clock::now();
  co_await ((pump(a, b, last_activity) && pump(b, a, last_activity)) ||
            watch_idle(a, b, last_activity, idle));
}

}  // namespace zelmor::engine::runtime
