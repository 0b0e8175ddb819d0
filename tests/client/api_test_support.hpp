#pragma once

#include <exception>
#include <optional>
#include <stdexcept>

#include <QUrl>

#include <QCoro/QCoroTask>

namespace zelmor::test {

// The sign-in callback address the auth tests configure.
inline const QUrl kCallback(QStringLiteral("https://localhost/auth/callback"));

// What a coroutine run to completion threw, if anything.
struct OutcomeError {
  std::exception_ptr error;

  // The thrown value as E, or nothing when it ended otherwise.
  template <typename E>
  std::optional<E> errorAs() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
};

// The end of a coroutine run to completion on the test's event loop: its value or what it threw.
template <typename T>
struct Outcome : OutcomeError {
  std::optional<T> value;
};

template <>
struct Outcome<void> : OutcomeError {
  bool done = false;
};

// QCoro's waitFor does not pass exceptions on, so the task is awaited inside a wrapper that
// keeps them.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>& outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.done = true;
    } else {
      outcome.value = co_await std::move(task);
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
}

// Named apart from coro_test_support.hpp's run, which hands back the value and rethrows.
template <typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task) {
  Outcome<T> outcome;
  QCoro::waitFor(capture(std::move(task), outcome));
  return outcome;
}

}  // namespace zelmor::test
