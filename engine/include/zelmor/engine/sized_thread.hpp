#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zelmor::engine {

// The stack every thread of the engine and of the program that hosts it gets. The platforms'
// defaults differ (1 MiB for a Windows program's main thread, the ulimit on Linux), so the size
// is stated once here instead of inherited.
inline constexpr std::size_t kThreadStackSize = 8u * 1024 * 1024;

// A thread with a stack of a stated size (sized_thread.cpp; the start and the join are in
// sized_thread_linux.cpp and sized_thread_windows.cpp). `work` must not throw. The destructor
// joins, so the thread never outlives its owner.
class SizedThread {
 public:
  SizedThread();
  // Throws std::system_error when the thread cannot be started.
  SizedThread(std::size_t stack_size, std::function<void()> work);
  SizedThread(SizedThread&&) noexcept;
  SizedThread& operator=(SizedThread&&) noexcept;
  ~SizedThread();

  bool joinable() const noexcept;
  void join();

  struct Handle;
  // Joins the thread, then frees its handle.
  struct Join {
    void operator()(Handle* handle) const;
  };

 private:
  std::unique_ptr<Handle, Join> handle_;
};

}  // namespace zelmor::engine
