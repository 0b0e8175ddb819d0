/*
 * Suspends until the Completion's next finished emission, unless done_ is already set.
 */
#include "core/subscriptions/subscription_http.hpp"

#include "core/async/next_emission.hpp"

namespace zelmor {

QCoro::Task<> Completion::wait() {
  if (done_) co_return;
  NextEmission<Completion> finishedNow(this, &Completion::finished);
  co_await finishedNow.wait();
}

}  // namespace zelmor
