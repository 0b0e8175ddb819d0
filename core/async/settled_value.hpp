#pragma once

#include <QPointer>

#include <exception>

#include "core/async/async_state_holder.hpp"
#include "core/async/next_emission.hpp"
#include "core/errors/state_error.hpp"

namespace zelmor {

// Waits until `holder` has finished loading and gives its value, or rethrows its failure.
// A holder destroyed meanwhile ends the wait with StateError("SESSION_CHANGED"): whatever
// the caller was computing belonged to a graph that is gone.
template <typename T>
QCoro::Task<T> settledValue(AsyncHolder<T>* holder) {
  QPointer<AsyncStateHolder> alive(holder);
  while (alive && (holder->state().loading ||
                   (!holder->state().hasValue() && !holder->state().hasError()))) {
    NextEmission<AsyncStateHolder> changed(holder, &AsyncStateHolder::stateChanged);
    co_await changed.wait();
  }
  if (!alive) throw StateError("SESSION_CHANGED");
  if (holder->state().hasError()) std::rethrow_exception(holder->state().error);
  co_return T(*holder->state().value);
}

}  // namespace zelmor
