#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zelmor::bridge {

// A refusal with a stable upper-case code ("PROFILE_INVALID"). The bridge reports nothing else.
struct Failure {
  std::string code;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// A value or the coded reason why there is none.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const { return std::get<1>(state_).code; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace zelmor::bridge
