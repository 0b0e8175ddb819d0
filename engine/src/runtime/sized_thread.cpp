#include <zelmor/engine/sized_thread.hpp>

namespace zelmor::engine {

SizedThread::SizedThread() = default;
SizedThread::SizedThread(SizedThread&&) noexcept = default;
// The handle's deleter joins, so replacing or dropping the handle waits for the thread.
SizedThread& SizedThread::operator=(SizedThread&&) noexcept = default;
SizedThread::~SizedThread() = default;

bool SizedThread::joinable() const noexcept {
  return handle_ != nullptr;
}

void SizedThread::join() {
  handle_.reset();
}

}  // namespace zelmor::engine
