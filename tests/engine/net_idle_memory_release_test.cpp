#include "net/buffer_pool.hpp"
#include "net/idle_memory_release.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace zelmor::engine {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr auto kLookPeriod = 10ms;

// Leaves `count` blocks in this thread's pool, as a burst of traffic does.
void leave_kept_blocks(std::size_t count) {
  std::vector<PooledBuffer> burst;
  for (std::size_t i = 0; i < count; ++i) burst.push_back(PooledBuffer::take());
}

TEST(IdleMemoryRelease, AQuietSpellFreesThePoolsKeptBlocks) {
  asio::io_context io;
  IdleMemoryRelease release(io.get_executor(), kLookPeriod);
  release.start();
  leave_kept_blocks(3);
  ASSERT_GE(PooledBuffer::retained(), 3u);
  io.run_for(8 * kLookPeriod);
  EXPECT_EQ(PooledBuffer::retained(), 0u);
  release.stop();
}

TEST(IdleMemoryRelease, NothingIsFreedWhileABlockIsLentOrTrafficMoves) {
  asio::io_context io;
  IdleMemoryRelease release(io.get_executor(), kLookPeriod);
  release.start();

  // A block lent out: bytes are on their way, the spell is not quiet.
  PooledBuffer held = PooledBuffer::take();
  leave_kept_blocks(2);
  io.run_for(8 * kLookPeriod);
  EXPECT_GE(PooledBuffer::retained(), 2u);

  // Traffic every few milliseconds: each look sees buffers taken since the last.
  held.release();
  asio::steady_timer tick(io);
  std::function<void()> traffic = [&] {
    leave_kept_blocks(1);
    tick.expires_after(kLookPeriod / 4);
    tick.async_wait([&](const boost::system::error_code& error) {
      if (!error) traffic();
    });
  };
  traffic();
  io.restart();
  io.run_for(8 * kLookPeriod);
  EXPECT_GE(PooledBuffer::retained(), 1u);

  // Once it stops, the next quiet spell frees them.
  tick.cancel();
  io.restart();
  io.run_for(8 * kLookPeriod);
  EXPECT_EQ(PooledBuffer::retained(), 0u);
  release.stop();
}

TEST(IdleMemoryRelease, StopLetsTheLoopRunOutOfWork) {
  asio::io_context io;
  IdleMemoryRelease release(io.get_executor(), kLookPeriod);
  release.start();
  asio::steady_timer later(io, 3 * kLookPeriod);
  later.async_wait([&](const boost::system::error_code&) { release.stop(); });
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace zelmor::engine
