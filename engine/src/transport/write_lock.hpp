#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelmor::engine {

// Serialises writes to the layer below when two coroutines of one stream (its reader and its
// writer) may both need to write, so that two writes never overlap. Single-threaded use only,
// like everything on one engine's io_context.
class WriteLock {
 public:
  explicit WriteLock(const boost::asio::any_io_executor& executor) : wake_(executor) {}

  class Guard {
   public:
    explicit Guard(WriteLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    WriteLock* lock_;
  };

  boost::asio::awaitable<Guard> lock() {
    while (held_) {
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    held_ = true;
    co_return Guard(this);
  }

 private:
  void unlock() {
    held_ = false;
    wake_.cancel();
  }

  boost::asio::steady_timer wake_;
  bool held_ = false;
};

}  // namespace zelmor::engine
