#include <zelmor/engine/sized_thread.hpp>

#include <process.h>
#include <windows.h>

#include <system_error>
#include <utility>

namespace zelmor::engine {

struct SizedThread::Handle {
  HANDLE thread = nullptr;
  std::function<void()> work;
};

namespace {

unsigned __stdcall run(void* argument) {
  static_cast<SizedThread::Handle*>(argument)->work();
  return 0;
}

}  // namespace

void SizedThread::Join::operator()(Handle* handle) const {
  WaitForSingleObject(handle->thread, INFINITE);
  CloseHandle(handle->thread);
  delete handle;
}

SizedThread::SizedThread(std::size_t stack_size, std::function<void()> work) : handle_(new Handle) {
  handle_->work = std::move(work);
  // Without STACK_SIZE_PARAM_IS_A_RESERVATION the size would only be the initial commit and the
  // reservation would stay the executable's default.
  const auto thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run, handle_.get(),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    const int error = errno;
    delete handle_.release();  // never started: nothing to join
    throw std::system_error(error, std::generic_category(), "_beginthreadex");
  }
  handle_->thread = reinterpret_cast<HANDLE>(thread);
}

}  // namespace zelmor::engine
