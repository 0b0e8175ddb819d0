#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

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

// Runs `task` as a task of its own and waits for it at most `limit`: its value, or none when the
// time ran out first, its exception rethrown. A task still running then gets a terminal
// cancellation and its late result is dropped. For work that may not notice a cancellation or
// a close in time (a getaddrinfo() on Asio's resolver thread); the caller leaves on time anyway.
template <typename T>
boost::asio::awaitable<std::optional<T>> finish_within(std::chrono::steady_clock::duration limit,
                                                       boost::asio::awaitable<T> task) {
  struct Race {
    explicit Race(const boost::asio::any_io_executor& executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    boost::asio::cancellation_signal cancel;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto race = std::make_shared<Race>(co_await boost::asio::this_coro::executor);
  race->timer.expires_after(limit);
  boost::asio::co_spawn(race->timer.get_executor(), std::move(task),
                        boost::asio::bind_cancellation_slot(
                            race->cancel.slot(), [race](std::exception_ptr error, T value) {
                              race->finished = true;
                              race->error = error;
                              if (!error) race->value = std::move(value);
                              race->timer.cancel();
                            }));
  co_await race->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!race->finished) {
    race->cancel.emit(boost::asio::cancellation_type::terminal);
    co_return std::nullopt;
  }
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(race->value);
}

}  // namespace zelmor::engine
