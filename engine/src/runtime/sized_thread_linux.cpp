/*
 * Runs a stored function on a POSIX thread with a chosen stack size and joins it when the owning
 * handle is dropped. The heap Handle holds the thread id and the work, and run reaches the work
 * through it. The Join deleter joins before it frees the Handle, so the Handle outlives the
 * thread.
 */
#include <zelmor/engine/sized_thread.hpp>

#include <pthread.h>

#include <system_error>
#include <utility>

namespace zelmor::engine {

struct SizedThread::Handle {
  pthread_t thread{};
  std::function<void()> work;
};

namespace {

void* run(void* argument) {
  static_cast<SizedThread::Handle*>(argument)->work();
  return nullptr;
}

}  // namespace

void SizedThread::Join::operator()(Handle* handle) const {
  pthread_join(handle->thread, nullptr);
  delete handle;
}

SizedThread::SizedThread(std::size_t stack_size, std::function<void()> work) : handle_(new Handle) {
  handle_->work = std::move(work);
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    delete handle_.release();
    throw std::system_error(error, std::generic_category(), "pthread_attr_init");
  }
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  // pthread_create is tried only if the stack size was accepted; POSIX refuses sizes below
  // PTHREAD_STACK_MIN, and that error is thrown as is.
  if (error == 0) error = pthread_create(&handle_->thread, &attributes, run, handle_.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete handle_.release();  // never started: nothing to join
    throw std::system_error(error, std::generic_category(), "pthread_create");
  }
}

}  // namespace zelmor::engine
