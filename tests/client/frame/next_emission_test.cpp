#include "core/async/next_emission.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/async/async_state_holder.hpp"
#include "core/async/settled_value.hpp"
#include "coro_test_support.hpp"

namespace zelmor {
namespace {

// A holder whose state the test sets, as a repository's load would, several times in one turn
// when it likes (restoring a signed-in session does exactly that).
class SettableHolder : public AsyncHolder<int> {
 public:
  void set(AsyncState<int> next) { setState(std::move(next)); }
  void startLoading() { setState(state().reloading()); }
};

// A waiter that waits for two changes, one after the other, counting how often it woke.
QCoro::Task<> countTwoChanges(AsyncStateHolder* holder, int* wakeups) {
  for (int i = 0; i < 2; ++i) {
    NextEmission<AsyncStateHolder> changed(holder, &AsyncStateHolder::stateChanged);
    co_await changed.wait();
    ++*wakeups;
  }
}

TEST(NextEmission, ChangesInOneTurnWakeTheWaiterOnceAndOnlyLaterChangesWakeItAgain) {
  SettableHolder holder;
  int wakeups = 0;
  auto task = countTwoChanges(&holder, &wakeups);
  holder.set(AsyncState<int>::ready(1));
  holder.set(AsyncState<int>::ready(2));
  holder.set(AsyncState<int>::ready(3));
  EXPECT_EQ(wakeups, 0) << "the waiter resumed inside the emit";
  test::spin();
  // The second wait began after those changes: none of them may count for it.
  EXPECT_EQ(wakeups, 1);
  holder.set(AsyncState<int>::ready(4));
  test::spin();
  EXPECT_EQ(wakeups, 2);
  EXPECT_TRUE(task.isReady());
}

TEST(NextEmission, ASenderThatIsGoneNeedsNoWaiting) {
  auto holder = std::make_unique<SettableHolder>();
  QPointer<AsyncStateHolder> gone(holder.get());
  holder.reset();
  bool passed = false;
  auto waiter = [](AsyncStateHolder* sender, bool* passed) -> QCoro::Task<> {
    NextEmission<AsyncStateHolder> changed(sender, &AsyncStateHolder::stateChanged);
    co_await changed.wait();
    *passed = true;
  };
  auto task = waiter(gone.data(), &passed);
  EXPECT_TRUE(passed);
}

// The restored session's case: the holder settles and changes again before the event loop
// runs; the reader gets the value and ends, and what the later changes left queued must not
// touch its finished coroutine.
TEST(SettledValue, AHolderThatSettlesAndChangesAgainInOneTurnGivesItsValueOnce) {
  SettableHolder holder;
  holder.startLoading();
  int reads = 0;
  std::optional<int> read;
  auto reader = [](SettableHolder* holder, int* reads, std::optional<int>* read) -> QCoro::Task<> {
    const int value = co_await settledValue<int>(holder);
    ++*reads;
    *read = value;
  };
  {
    auto task = reader(&holder, &reads, &read);
    holder.set(AsyncState<int>::ready(5));
    holder.startLoading();
    holder.set(AsyncState<int>::ready(6));
    test::spin();
    EXPECT_TRUE(task.isReady());
  }
  holder.set(AsyncState<int>::ready(7));
  test::spin();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(read, 6);
}

}  // namespace
}  // namespace zelmor
