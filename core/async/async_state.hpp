#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace zelmor {

// The one shape of every state holder's state: the last value, whether a load is under way and
// the failure of the last load. A holder replaces the whole state on every change, so a reader
// never sees a value from one load beside the error of another.
template <typename T>
struct AsyncState {
  std::optional<T> value;
  bool loading = false;
  std::exception_ptr error;

  static AsyncState ready(T v) { return AsyncState{std::move(v), false, nullptr}; }
  static AsyncState failed(std::exception_ptr e, std::optional<T> previous = std::nullopt) {
    return AsyncState{std::move(previous), false, std::move(e)};
  }
  // A reload keeps the previous value on screen while it runs.
  AsyncState reloading() const { return AsyncState{value, true, nullptr}; }

  bool hasValue() const { return value.has_value(); }
  bool hasError() const { return static_cast<bool>(error); }
};

}  // namespace zelmor
