/*
 * ActionDispatcher builds an ActionContext whose callbacks reach the router, the link checker and
 * the confirmation through a QPointer, so a context that outlives the dispatcher does nothing or
 * answers false. run() checks that the value is an action and starts runTask, which reports the
 * end through finished. confirm() and answer() pair up through serial numbers, so each waiting
 * confirm can tell whether the answer was for its own request.
 */
#include "core/actions/action_dispatcher.hpp"

#include "core/actions/external_links.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/async/next_emission.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"
#include "core/navigation/navigation.hpp"

namespace zelmor {

ActionDispatcher::ActionDispatcher(Navigation* router, ExternalLinks* links,
                                   std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), router_(router), links_(links), now_(std::move(now)) {}

ActionContext ActionDispatcher::context() {
  ActionContext c;
  QPointer<ActionDispatcher> self(this);
  c.push = [self](const QString& location) {
    if (self && self->router_) self->router_->push(location);
  };
  c.go = [self](const QString& location) {
    if (self && self->router_) self->router_->go(location);
  };
  // When no renewal was set, renew stays empty, and dispatchAction fails the renewal with
  // "Checkout unavailable".
  if (renewal_) c.renew = renewal_;
  c.isExternal = [self](const QUrl& link) {
    return self && self->links_ && self->links_->isExternal(link);
  };
  c.confirm = [self](QString host) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await self->confirm(std::move(host));
  };
  c.open = [self](const QUrl& link) { return self && self->links_ && self->links_->open(link); };
  c.now = now_;
  return c;
}

QCoro::Task<> ActionDispatcher::perform(AppAction action) {
  co_await dispatchAction(context(), std::move(action));
}

void ActionDispatcher::run(const QVariant& action) {
  if (!action.canConvert<AppAction>()) {
    qCWarning(logLinks) << "An action to run was not an action value";
    // A value that is not an action still ends with finished, carrying a FormatError, so the
    // screen's failure path runs.
    emit finished(QVariant::fromValue(std::make_exception_ptr(FormatError("Invalid action"))));
    return;
  }
  runTask(action.value<AppAction>());
}

QCoro::Task<> ActionDispatcher::runTask(AppAction action) {
  QPointer<ActionDispatcher> self(this);
  const QString type = action.typeName();
  std::exception_ptr failure;
  try {
    co_await dispatchAction(context(), std::move(action));
  } catch (...) {
    failure = std::current_exception();
    qCWarning(logLinks).noquote() << "Action" << type << "failed:" << failureForLog(failure);
  }
  // The dispatcher may be destroyed while the action is awaited; in that case nothing is emitted.
  if (!self) co_return;
  emit finished(failure ? QVariant::fromValue(failure) : QVariant());
}

QCoro::Task<bool> ActionDispatcher::confirm(QString host) {
  // A newer request first answers the open one no. This settles the old serial before the new
  // serial is issued.
  if (confirming_) answer(false);
  const std::uint64_t serial = ++confirmSerial_;
  confirming_ = true;
  confirmHost_ = std::move(host);
  emit confirmationChanged();
  QPointer<ActionDispatcher> self(this);
  // This loops because confirmationSettled fires for every request. Example: request 1 waits;
  // request 2 answers 1 no, so settled is 1; request 2 keeps waiting until settledSerial_ reaches
  // 2.
  while (self && settledSerial_ < serial) {
    NextEmission<ActionDispatcher> settled(this, &ActionDispatcher::confirmationSettled);
    co_await settled.wait();
  }
  if (!self) co_return false;
  co_return settledSerial_ == serial&& settledAnswer_;
}

void ActionDispatcher::answer(bool yes) {
  if (!confirming_) return;
  confirming_ = false;
  settledSerial_ = confirmSerial_;
  settledAnswer_ = yes;
  confirmHost_.clear();
  emit confirmationChanged();
  emit confirmationSettled();
}

}  // namespace zelmor
