/*
 * Tests AsyncHolder, which runs a loading task and keeps its latest result, a loading flag and the
 * last error. NumberHolder starts a load that waits on a timer and then returns a value or throws,
 * so each test can order completions by choosing delays.
 */
#include "core/async/async_state_holder.hpp"

#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>

#include "coro_test_support.hpp"

namespace zelmor {
namespace {

// An awaitable that always suspends and resumes the coroutine from a single-shot timer after ms
// milliseconds, on the Qt event loop.
struct Delay {
  int ms;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    QTimer::singleShot(ms, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

class NumberHolder : public AsyncHolder<int> {
 public:
  QCoro::Task<> start(int value, int delayMs, bool fail = false) {
    return load([=]() -> QCoro::Task<int> {
      co_await Delay{delayMs};
      if (fail) throw std::runtime_error("down");
      co_return value;
    });
  }
};

TEST(AsyncHolder, NewerLoadWinsOverAStaleOne) {
  NumberHolder holder;
  auto slow = holder.start(1, 60);
  // The fast load finishes first. The slow one ends later but is older, so it must not overwrite
  // the value 2.
  auto fast = holder.start(2, 5);
  EXPECT_TRUE(holder.loading());
  test::run(std::move(fast));
  test::run(std::move(slow));
  EXPECT_EQ(holder.state().value, 2);
  EXPECT_FALSE(holder.loading());
}

TEST(AsyncHolder, FailureKeepsThePreviousValueAndExposesTheError) {
  NumberHolder holder;
  test::run(holder.start(7, 1));
  // A failed load keeps the previous 7 and exposes the exception as an exception_ptr inside a
  // QVariant. The next successful load clears both the failed flag and the error.
  test::run(holder.start(0, 1, true));
  EXPECT_EQ(holder.state().value, 7);
  EXPECT_TRUE(holder.failed());
  EXPECT_TRUE(holder.errorValue().canConvert<std::exception_ptr>());
  test::run(holder.start(8, 1));
  EXPECT_FALSE(holder.failed());
  EXPECT_FALSE(holder.errorValue().isValid());
}

}  // namespace
}  // namespace zelmor
