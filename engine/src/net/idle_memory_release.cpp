#include "net/idle_memory_release.hpp"

#include "net/buffer_pool.hpp"
#include "net/exact_allocator.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/error.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Returns the heap's free pages to the system where the C library can (glibc), also those
// inside the heap, not only at its top; elsewhere freed memory stays with the heap.
void return_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

struct IdleMemoryRelease::State {
  State(asio::any_io_executor executor, std::chrono::milliseconds period)
      : timer(std::move(executor)), period(period) {}

  asio::steady_timer timer;
  std::chrono::milliseconds period;
  // Read on the loop's thread only: the counts are per thread.
  std::uint64_t taken_at_last_look = 0;
  // Set once a quiet spell's memory went back; cleared by the next buffer taken.
  bool released = true;
  bool stopped = false;
};

IdleMemoryRelease::IdleMemoryRelease(asio::any_io_executor executor,
                                     std::chrono::milliseconds period)
    : state_(std::make_shared<State>(std::move(executor), period)) {}

void IdleMemoryRelease::start() {
  arm(state_);
}

void IdleMemoryRelease::stop() {
  state_->stopped = true;
  state_->timer.cancel();
}

void IdleMemoryRelease::arm(std::shared_ptr<State> state) {
  State& s = *state;
  s.timer.expires_after(s.period);
  s.timer.async_wait(asio::bind_allocator(
      ExactAllocator<void>(), [state = std::move(state)](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted || state->stopped) return;
        const std::uint64_t taken = PooledBuffer::taken();
        if (taken != state->taken_at_last_look) {
          state->taken_at_last_look = taken;
          state->released = false;
        } else if (!state->released && PooledBuffer::lent() == 0) {
          PooledBuffer::free_retained();
          return_free_heap();
          state->released = true;
        }
        arm(state);
      }));
}

}  // namespace zelmor::engine
