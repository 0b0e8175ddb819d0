/*
 * Holds the signed-in user's inbox pages on top of the user-scoped holder, which loads the first
 * page through the repository. more() appends later pages, and markRead() posts a read mark and
 * then reloads. The screen entry points wrap both in report(), which logs any failure and emits
 * requestFailed if the controller still exists. Each coroutine checks a QPointer after resuming,
 * because the controller may be destroyed while a request is pending.
 */
#include "core/inbox/inbox_controller.hpp"

namespace zelmor {

// The lambda copies the shared pointer before repository_ takes it by move; base classes are
// initialised first, so the copy happens while `repository` is still filled.
InboxController::InboxController(UserHolder* user, std::shared_ptr<InboxRepository> repository,
                                 QObject* parent)
    : UserScopedHolder(
          user, [repository] { return repository->list(); }, parent),
      repository_(std::move(repository)) {}

void InboxController::reload() {
  reloadForUser();
}

QCoro::Task<> InboxController::more() {
  if (!state().value || !state().value->nextCursor) co_return;
  const QString cursor = *state().value->nextCursor;
  QPointer<InboxController> alive(this);
  // The local copy keeps the repository alive across the await even if the controller is destroyed
  // meanwhile.
  std::shared_ptr<InboxRepository> repository = repository_;
  setLoadingMore(true);
  std::optional<InboxPage> next;
  try {
    // A named argument: GCC 12 destroys temporaries inside a co_await expression twice.
    std::optional<QString> from = cursor;
    next = co_await repository->list(std::move(from));
  } catch (...) {
    // loadingMore is cleared before rethrowing, so the indicator does not stay on after a failure,
    // and the loaded pages are left untouched.
    if (alive) setLoadingMore(false);
    throw;
  }
  if (!alive) co_return;
  setLoadingMore(false);
  // A reload, or another "more", has replaced the pages this one continues: it ends quietly.
  if (state().loading || !state().value || state().value->nextCursor != cursor) co_return;
  setState(AsyncState<InboxPage>::ready(mergeInboxPages(*state().value, *next, cursor)));
}

QCoro::Task<> InboxController::markRead(QString id) {
  QPointer<InboxController> alive(this);
  std::shared_ptr<InboxRepository> repository = repository_;
  co_await repository->read(std::move(id));
  if (alive) reload();
}

void InboxController::loadMore() {
  report(more());
}

void InboxController::open(const QString& id) {
  report(markRead(id));
}

QCoro::Task<> InboxController::report(QCoro::Task<> operation) {
  QPointer<InboxController> alive(this);
  try {
    co_await std::move(operation);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    qCWarning(logApp).noquote() << "inbox request failed:" << failureForLog(failure);
    if (alive) emit requestFailed(QVariant::fromValue(failure));
  }
}

void InboxController::setLoadingMore(bool value) {
  if (loadingMore_ == value) return;
  loadingMore_ = value;
  emit loadingMoreChanged();
}

QVariantList InboxController::items() const {
  QVariantList list;
  if (state().value) {
    for (const InboxItem& item : state().value->items) list.append(item.toVariant());
  }
  return list;
}

bool InboxController::unread() const {
  if (!state().value) return false;
  for (const InboxItem& item : state().value->items) {
    if (!item.read) return true;
  }
  return false;
}

}  // namespace zelmor
