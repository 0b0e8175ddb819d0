#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace zelmor {

// Awaits the next emission of a signal without arguments. The coroutine resumes from the event
// loop, never inside the emit (the sender is often in the middle of changing its state).
//
// A queued connection is not enough for this: disconnecting does not withdraw calls already
// posted, so a signal emitted twice in one turn posts two resumptions, and the second one
// resumed a coroutine that had moved on or ended (a crash on every start that restored a
// signed-in session with linked accounts). Here the signal is caught directly and only once,
// and the posted resumption runs only while this awaiter still waits: its destruction (the
// coroutine resumed, or its frame destroyed) disarms it.
//
// Keep it a named value in the coroutine (`NextEmission next(...); co_await next.wait();`):
// GCC 12 may destroy a temporary inside a co_await expression twice.
template <typename Sender>
class NextEmission {
 public:
  using Signal = void (Sender::*)();

  NextEmission(Sender* sender, Signal signal) : sender_(sender), signal_(signal) {}
  NextEmission(const NextEmission&) = delete;
  NextEmission& operator=(const NextEmission&) = delete;
  ~NextEmission() {
    if (pending_) *pending_ = nullptr;
    QObject::disconnect(connection_);
  }

  // What co_await takes: a plain reference to this waiter (co_await may copy what it is given,
  // and this waiter owns a connection).
  struct Awaiter {
    NextEmission* waiter;
    // A sender that is already gone never emits again: nothing to wait for.
    bool await_ready() const noexcept { return waiter->sender_.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting) { waiter->arm(waiting); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{this}; }

 private:
  void arm(std::coroutine_handle<> waiting) {
    pending_ = std::make_shared<std::coroutine_handle<>>(waiting);
    QObject* loop = QCoreApplication::instance();
    connection_ = QObject::connect(
        sender_.data(), signal_, loop,
        [pending = pending_, loop] {
          QMetaObject::invokeMethod(
              loop,
              [pending] {
                if (const std::coroutine_handle<> handle = std::exchange(*pending, nullptr))
                  handle.resume();
              },
              Qt::QueuedConnection);
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
  }

  QPointer<Sender> sender_;
  Signal signal_;
  std::shared_ptr<std::coroutine_handle<>> pending_;
  QMetaObject::Connection connection_;
};

}  // namespace zelmor
