#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace zelmor::engine {

// Bounds one phase of a connection (connect, handshake, a request): when the time runs out
// before the guard is destroyed, `on_expire` runs once, which closes the I/O object so that the
// pending operation fails and the coroutine unwinds. Cancellation by closing works through any
// stack of ByteStreams, which per-operation cancellation slots do not.
class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration limit,
           std::function<void()> on_expire)
      : state_(std::make_shared<State>(executor, std::move(on_expire))) {
    state_->timer.expires_after(limit);
    state_->timer.async_wait([state = state_](const boost::system::error_code& error) {
      if (error || !state->armed) return;
      state->expired = true;
      state->armed = false;
      if (state->on_expire) state->on_expire();
    });
  }
  ~Deadline() { disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Stops the guard; after this `on_expire` never runs, even if its wait already completed.
  void disarm() {
    state_->armed = false;
    state_->on_expire = nullptr;
    state_->timer.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    State(const boost::asio::any_io_executor& executor, std::function<void()> f)
        : timer(executor), on_expire(std::move(f)) {}
    boost::asio::steady_timer timer;
    std::function<void()> on_expire;
    bool armed = true;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zelmor::engine
