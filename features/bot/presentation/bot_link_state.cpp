/*
 * Keeps the check-box rows and the selection for linking a BotContext's active service accounts,
 * and links them through the context's imports. setContext subscribes to the context's account and
 * linked-id holders with queued connections. Each of their changes goes to refresh, which prunes
 * the selection and rebuilds the rows through updateRows. setChecked and runLink edit the
 * selection directly and also end in updateRows. runLink holds busy_ across its await, which
 * blocks setChecked and link.
 */
#include "features/bot/presentation/bot_link_state.hpp"

#include <QDateTime>
#include <QVariantMap>

namespace zelmor {

BotLinkState::BotLinkState(QObject* parent) : QObject(parent) {}

void BotLinkState::setContext(BotContext* context) {
  if (context_ == context) return;
  if (context_) context_->disconnect(this);
  context_ = context;
  if (context_) {
    // The casts give both holders one pointer type for the initializer list.
    for (AsyncStateHolder* holder : {static_cast<AsyncStateHolder*>(context_->accounts()),
                                     static_cast<AsyncStateHolder*>(context_->linkedIds())}) {
      // Queued: a holder may change while the page lays itself out, and new rows must not
      // replace the check boxes under a layout pass that still measures them.
      if (holder) {
        connect(holder, &AsyncStateHolder::stateChanged, this, &BotLinkState::refresh,
                Qt::QueuedConnection);
      }
    }
  }
  // Queued for the same reason as the connections; it also runs when the context is cleared, which
  // empties the selection because no account is active then.
  QMetaObject::invokeMethod(this, &BotLinkState::refresh, Qt::QueuedConnection);
}

QList<Account> BotLinkState::activeAccounts() const {
  QList<Account> active;
  const auto* accounts = context_ ? context_->accounts() : nullptr;
  // No context, no holder or no list yet gives no rows.
  if (!accounts || !accounts->state().value) return active;
  // Activity is judged at each call's own time, so an account that expires drops out on the next
  // refresh.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (const Account& account : *accounts->state().value) {
    if (account.isActiveAt(now)) active.append(account);
  }
  return active;
}

QSet<QString> BotLinkState::linkedIds() const {
  const auto* linked = context_ ? context_->linkedIds() : nullptr;
  return linked && linked->state().value ? *linked->state().value : QSet<QString>{};
}

// Linked or no longer active ids leave the selection; every newly listed unlinked account is
// pre-checked once, so unchecking it sticks.
void BotLinkState::refresh() {
  const QSet<QString> linked = linkedIds();
  QSet<QString> active;
  for (const Account& account : activeAccounts()) {
    active.insert(account.id);
    // offered_ is never cleared, so an account that leaves the list and comes back is not
    // pre-checked again.
    if (!offered_.contains(account.id)) {
      offered_.insert(account.id);
      if (!linked.contains(account.id)) selection_.insert(account.id);
    }
  }
  for (auto it = selection_.begin(); it != selection_.end();) {
    // Keeps only ids that are active and unlinked: a selection {a, b} in which b became linked
    // becomes {a}.
    it = active.contains(*it) && !linked.contains(*it) ? std::next(it) : selection_.erase(it);
  }
  updateRows();
  emit changed();
}

void BotLinkState::updateRows() {
  const QSet<QString> linked = linkedIds();
  QVariantList rows;
  for (const Account& account : activeAccounts()) {
    rows.append(QVariantMap{{QStringLiteral("id"), account.id},
                            {QStringLiteral("title"), account.title},
                            {QStringLiteral("linked"), linked.contains(account.id)},
                            {QStringLiteral("checked"),
                             linked.contains(account.id) || selection_.contains(account.id)}});
  }
  // Unchanged rows emit nothing, so the page's check boxes are not rebuilt for nothing.
  if (rows == rows_) return;
  rows_ = std::move(rows);
  emit rowsChanged();
}

bool BotLinkState::loading() const {
  const auto* accounts = context_ ? context_->accounts() : nullptr;
  // False when there is no holder to load.
  return accounts && accounts->loading();
}

void BotLinkState::setChecked(const QString& id, bool checked) {
  // Linked ids cannot be toggled, and nothing changes while a link runs.
  if (busy_ || linkedIds().contains(id)) return;
  if (checked) {
    selection_.insert(id);
  } else {
    selection_.remove(id);
  }
  updateRows();
  emit changed();
}

void BotLinkState::link() {
  if (busy_ || selection_.isEmpty() || !context_ || !context_->imports()) return;
  // The ids come from a QSet, so their order is unspecified.
  runLink(QStringList(selection_.begin(), selection_.end()));
}

QCoro::Task<> BotLinkState::runLink(QStringList ids) {
  // Set before the await, so link and setChecked are refused until the task finishes.
  busy_ = true;
  emit changed();
  QPointer<BotLinkState> alive(this);
  ImportFailures failures;
  std::exception_ptr failure;
  try {
    // If the call throws, the selection is left as it was and only the error is reported.
    failures = co_await context_->imports()->add(std::move(ids));
  } catch (...) {
    failure = std::current_exception();
  }
  // A state destroyed during the await touches nothing.
  if (!alive) co_return;
  busy_ = false;
  // Partial failure: linking a, b and c where b fails leaves the selection {b}, ready to retry,
  // and reports b's error.
  if (!failure && !failures.isEmpty()) {
    selection_.clear();
    for (const auto& [id, error] : failures) selection_.insert(id);
    failure = failures.first().second;
  }
  updateRows();
  emit changed();
  if (failure) {
    emit failed(QVariant::fromValue(failure));
  } else {
    emit linked();
  }
}

}  // namespace zelmor
