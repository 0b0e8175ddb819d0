#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace zelmor {

// A load that several callers may ask for at once: the first call starts it, every caller (also
// those that arrive while it runs) gets the same result. A finished success stays memoised until
// reset(); a failure is handed to everyone waiting and then forgotten, so the next call retries.
template <typename T>
class SharedLoad {
 public:
  using Loader = std::function<QCoro::Task<T>()>;

  // Returns the memoised or running result, or starts `loader`.
  QCoro::Task<T> get(Loader loader) {
    std::shared_ptr<Run> run = current_;
    if (!run) {
      run = current_ = std::make_shared<Run>();
      drive(run, std::move(loader), this, alive_);
    }
    // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice.
    Waiter waiter{run};
    co_await waiter;
    if (run->error) std::rethrow_exception(run->error);
    // A copy: QCoro's return_value(U&&) moves from any non-const lvalue, which would empty the
    // shared value for every waiter after the first.
    co_return T(*run->value);
  }

  // Forgets a finished result; a running load still reaches its current waiters.
  void reset() { current_.reset(); }

  bool running() const { return current_ && !current_->done; }

  SharedLoad() = default;
  SharedLoad(const SharedLoad&) = delete;
  SharedLoad& operator=(const SharedLoad&) = delete;

 private:
  struct Run {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

  struct Waiter {
    std::shared_ptr<Run> run;
    bool await_ready() const noexcept { return run->done; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };

  // Runs detached; `alive` tells whether the owner still exists when the load ends.
  static QCoro::Task<> drive(std::shared_ptr<Run> run, Loader loader, SharedLoad* owner,
                             std::weak_ptr<bool> alive) {
    try {
      run->value = co_await loader();
    } catch (...) {
      run->error = std::current_exception();
    }
    run->done = true;
    if (run->error && !alive.expired() && owner->current_ == run) owner->current_.reset();
    auto waiters = std::exchange(run->waiters, {});
    for (auto h : waiters) h.resume();
  }

  std::shared_ptr<Run> current_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelmor
