#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/async/async_state.hpp"
#include "core/diagnostics/log.hpp"

Q_DECLARE_METATYPE(std::exception_ptr)

namespace zelmor {

// What QML sees of every state holder: a loading flag, whether the last load failed, the failure
// itself (an opaque value that only showSafeError turns into text) and whether a value is there.
// Holders add their value as a property of their own, notified by the same stateChanged signal.
class AsyncStateHolder : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("State holders are built by the app graph")
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(QVariant error READ errorValue NOTIFY stateChanged)
  Q_PROPERTY(bool hasValue READ hasValue NOTIFY stateChanged)

 public:
  using QObject::QObject;

  virtual bool loading() const = 0;
  virtual bool hasValue() const = 0;
  virtual std::exception_ptr error() const = 0;
  bool failed() const { return static_cast<bool>(error()); }
  QVariant errorValue() const {
    auto e = error();
    return e ? QVariant::fromValue(e) : QVariant();
  }

  // Drops the value's freshness and loads it again ("invalidate" of the object graph).
  Q_INVOKABLE virtual void reload() {}

 signals:
  void stateChanged();
};

// A holder of one AsyncState<T>. load() runs a loader coroutine under a generation number: a
// load that a newer one has superseded ends quietly and never overwrites the newer state.
template <typename T>
class AsyncHolder : public AsyncStateHolder {
 public:
  using AsyncStateHolder::AsyncStateHolder;

  const AsyncState<T>& state() const { return state_; }
  bool loading() const override { return state_.loading; }
  bool hasValue() const override { return state_.hasValue(); }
  std::exception_ptr error() const override { return state_.error; }

 protected:
  void setState(AsyncState<T> next) {
    state_ = std::move(next);
    emit stateChanged();
  }

  // Starts a load; the returned task may be awaited or dropped (the load runs either way).
  QCoro::Task<> load(std::function<QCoro::Task<T>()> loader) {
    const std::uint64_t generation = ++generation_;
    setState(state_.reloading());
    QPointer<AsyncStateHolder> alive(this);
    std::optional<T> result;
    std::exception_ptr failure;
    try {
      result = co_await loader();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive || generation != generation_) co_return;
    if (failure) {
      qCWarning(logApp).noquote() << metaObject()->className()
                                  << "load failed:" << failureForLog(failure);
      setState(AsyncState<T>::failed(failure, state_.value));
    } else {
      setState(AsyncState<T>::ready(std::move(*result)));
    }
  }

  // Makes every running load stale, e.g. when the holder's inputs change.
  void abandonLoads() { ++generation_; }

 private:
  AsyncState<T> state_;
  std::uint64_t generation_ = 0;
};

}  // namespace zelmor
