#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/errors/timeout_error.hpp"

namespace zelmor {

// A result that arrives once, from a callback (a socket line, a timer, a process exit), and
// that any number of coroutines await. The first complete() or fail() wins; later ones are
// ignored, so a reply that races its own time-out settles exactly once. Always held by
// shared_ptr: waiters keep it alive while they wait.
template <typename T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
 public:
  static std::shared_ptr<OneShot> make() { return std::shared_ptr<OneShot>(new OneShot()); }

  bool done() const { return done_; }

  void complete(T value) {
    if (done_) return;
    value_ = std::move(value);
    finish();
  }
  void fail(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    finish();
  }

  // Fails the result with TimeoutError unless it has settled within `limit`.
  void failAfter(std::chrono::milliseconds limit, QObject* context) {
    QTimer::singleShot(limit, context, [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->fail(std::make_exception_ptr(TimeoutError()));
    });
  }

  // The value, or the failure thrown; a copy, so every waiter gets its own.
  QCoro::Task<T> wait() {
    auto self = this->shared_from_this();
    Waiter waiter{self};
    co_await waiter;
    if (self->error_) std::rethrow_exception(self->error_);
    co_return T(*self->value_);
  }

 private:
  OneShot() = default;

  struct Waiter {
    std::shared_ptr<OneShot> shot;
    bool await_ready() const noexcept { return shot->done_; }
    void await_suspend(std::coroutine_handle<> h) { shot->waiters_.push_back(h); }
    void await_resume() const noexcept {}
  };

  void finish() {
    done_ = true;
    // A resumed waiter may drop the last other reference; this one keeps the object alive.
    auto keep = this->shared_from_this();
    auto waiters = std::exchange(waiters_, {});
    for (auto h : waiters) h.resume();
  }

  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// A one-shot without a value.
struct Done {};
using OneShotSignal = OneShot<Done>;

}  // namespace zelmor
