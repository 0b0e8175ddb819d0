#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace zelmor::engine {

// Gives memory back to the system once the engine's thread has gone quiet: a desktop tunnel
// idles most of its life, and after a download the buffer pool and the heap would otherwise
// keep the burst's high-water mark resident. Every `period` it looks whether a pooled buffer
// was taken since its last look; after a whole period without one, and with none lent out, it
// frees the pool's kept blocks and asks the C library to hand free heap pages back. It does so
// once per quiet spell. Runs on the engine's thread (the pool is per thread).
class IdleMemoryRelease {
 public:
  IdleMemoryRelease(boost::asio::any_io_executor executor, std::chrono::milliseconds period);

  void start();
  // Cancels the pending look, so that a stopping loop runs out of work.
  void stop();

 private:
  struct State;
  static void arm(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace zelmor::engine
