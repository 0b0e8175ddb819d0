#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <exception>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "../event_wait.hpp"

namespace zelmor::test {

// Runs a task on the event loop until it finishes (bounded: 5 s) and hands back its value or
// rethrows its failure. QCoro::waitFor drops exceptions in 0.8, hence this.
template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  auto driver = [&](QCoro::Task<T> t) -> QCoro::Task<> {
    try {
      value.emplace(co_await std::move(t));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  auto running = driver(std::move(task));
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 5000) handleOrWaitForEvents(20);
  if (!done) throw std::runtime_error("task did not finish");
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(QCoro::Task<> task) {
  bool done = false;
  std::exception_ptr error;
  auto driver = [&](QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  auto running = driver(std::move(task));
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 5000) handleOrWaitForEvents(20);
  if (!done) throw std::runtime_error("task did not finish");
  if (error) std::rethrow_exception(error);
}

// Lets queued work run for a moment.
inline void spin(int ms = 30) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) handleOrWaitForEvents(5);
}

}  // namespace zelmor::test
