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

// The release looking every few milliseconds on a loop of the test's own thread (the pool is
// per thread).
class IdleMemoryReleaseTest : public ::testing::Test {
 protected:
  IdleMemoryReleaseTest() { release.start(); }
  ~IdleMemoryReleaseTest() override { release.stop(); }

  // Several looks' time.
  void run_a_while() {
    io.restart();
    io.run_for(8 * kLookPeriod);
  }

  // Until `done` holds, or a limit far beyond the two looks a release takes: on a loaded
  // machine the looks come late, and a fixed time can end before the second one.
  void run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      io.restart();
      io.run_for(kLookPeriod);
    }
  }

  asio::io_context io;
  IdleMemoryRelease release{io.get_executor(), kLookPeriod};
};

TEST_F(IdleMemoryReleaseTest, AQuietSpellFreesThePoolsKeptBlocks) {
  leave_kept_blocks(3);
  ASSERT_GE(PooledBuffer::retained(), 3u);
  run_until([] { return PooledBuffer::retained() == 0; });
  EXPECT_EQ(PooledBuffer::retained(), 0u);
}

TEST_F(IdleMemoryReleaseTest, NothingIsFreedWhileABlockIsLentOrTrafficMoves) {
  // A block lent out: bytes are on their way, the spell is not quiet.
  PooledBuffer held = PooledBuffer::take();
  leave_kept_blocks(2);
  run_a_while();
  EXPECT_GE(PooledBuffer::retained(), 2u);

  // Traffic every few milliseconds: each look sees buffers taken since the last.
  held.release();
  asio::steady_timer tick(io);
  // A flag, not only the timer's cancel: a tick whose time has come before the stop is already
  // on its way to run and would not see the cancel.
  bool moving = true;
  std::function<void()> traffic = [&] {
    leave_kept_blocks(1);
    tick.expires_after(kLookPeriod / 4);
    tick.async_wait([&](const boost::system::error_code& error) {
      if (!error && moving) traffic();
    });
  };
  traffic();
  run_a_while();
  EXPECT_GE(PooledBuffer::retained(), 1u);

  // Once it stops, the next quiet spell frees them.
  moving = false;
  tick.cancel();
  run_until([] { return PooledBuffer::retained() == 0; });
  EXPECT_EQ(PooledBuffer::retained(), 0u);
}

TEST_F(IdleMemoryReleaseTest, StopLetsTheLoopRunOutOfWork) {
  asio::steady_timer later(io, 3 * kLookPeriod);
  later.async_wait([&](const boost::system::error_code&) { release.stop(); });
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace zelmor::engine
