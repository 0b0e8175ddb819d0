#include "core/subscriptions/subscription_http.hpp"

#include <QCoro/QCoroSignal>

namespace zelmor {

QCoro::Task<> Completion::wait() {
  if (done_) co_return;
  co_await qCoro(this, &Completion::finished);
}

}  // namespace zelmor
