/*
 * Backs the account details screen. It finds the account with the set id in either the local or
 * the bot-linked subscription list, turns it into a map of display fields, and runs the screen's
 * refresh, select and renew actions. Each inputsChanged rewires the stateChanged signals of both
 * context lists to lookUp, so the view follows whichever list holds the id. lookUp sets loading,
 * failed, the current account and the view together, then emits changed. An action starts only
 * when no other action is busy and an account has been found.
 */
#include "features/accounts/presentation/details_state.hpp"

#include <algorithm>

#include "core/accounts/account_texts.hpp"
#include "core/async/settled_value.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

std::optional<Account> findAccountDetail(const QString& id, const QList<LocalSubscription>& local,
                                         const QList<BotSubscription>& linked,
                                         const QDateTime& now) {
  // Ids with the local_ prefix are searched only in the local list. Any other id is searched only
  // among linked items, and an item whose account fails to parse counts as not found.
  if (id.startsWith(QLatin1String("local_"))) {
    for (const LocalSubscription& subscription : local) {
      if (subscription.id == id) return subscription.account(now);
    }
    return std::nullopt;
  }
  for (const BotSubscription& item : linked) {
    if (item.accountId() != id) continue;
    try {
      return item.account();
    } catch (const FormatError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

QVariantMap accountDetailView(const Account& account, const QDateTime& now) {
  const TextPair explanation = usageExplanation(account);
  const std::optional<double> fraction = usageFraction(account);
  const AccountUsage& usage = account.usage;
  const bool unmetered =
      account.billingMode == BillingMode::unlimited || account.billingMode == BillingMode::live;
  // A missing remaining amount is derived as total minus used, floored at zero: total 10 and used
  // 12 give 0, not -2.
  std::optional<double> remaining = usage.remaining;
  if (!remaining && usage.total && usage.used)
    remaining = std::max(0.0, *usage.total - *usage.used);
  const std::optional<qint64> days = account.remainingDays(now);
  QString usageTime;
  if (usage.asOf) {
    usageTime = accountDate(usage.asOf) + QStringLiteral("  ") +
                usage.asOf->toLocalTime().time().toString(QStringLiteral("HH:mm"));
  }
  // QMap::insert of a whole map replaces values for keys the headline already set, so the detail
  // fields win.
  QVariantMap view = accountHeadline(account, now);
  view.insert(QVariantMap{
      {"active", account.isActiveAt(now)},
      {"isLocal", account.isLocalSubscription},
      {"canRefresh", account.canRefresh},
      {"canRenew", account.canRenew},
      {"hasReservation", account.hasReservation},
      {"reservationStatus", account.reservationStatus.value_or(QString())},
      {"fraction", fraction ? *fraction : -1.0},
      {"percent", fraction ? QString::number(qRound(*fraction * 100)) + u'%' : QStringLiteral("—")},
      {"usedText", amount(usage.used, account)},
      {"totalText", amount(usage.total, account)},
      {"remainingText", amount(remaining, account)},
      {"showTotals", !unmetered && usage.total.value_or(0) > 0},
      {"explanationFa", explanation.persian},
      {"explanationEn", explanation.english},
      {"termEnds", accountDate(account.termExpiresAt)},
      {"cycleEnds", accountDate(account.cycleExpiresAt)},
      {"daysRemaining", days ? QString::number(*days) : QStringLiteral("—")},
      {"usageTime", usageTime},
      {"stale", usage.stale},
      {"monthlyFair",
       account.monthlyFairUsage ? amount(account.monthlyFairUsage, account) : QString()},
      {"termFair", account.termFairUsage ? amount(account.termFairUsage, account) : QString()},
  });
  return view;
}

DetailsState::DetailsState(QObject* parent) : QObject(parent) {
  // Any input change reconnects to the current context's lists and looks the account up again.
  connect(this, &DetailsState::inputsChanged, this, &DetailsState::rewire);
}

void DetailsState::setAccountId(const QString& id) {
  if (accountId_ == id) return;
  accountId_ = id;
  emit inputsChanged();
}

void DetailsState::rewire() {
  // Dropping the old connections first means lists of a replaced context stop calling lookUp, and
  // repeated rewires do not stack duplicate calls.
  for (const auto& wire : wires_) disconnect(wire);
  wires_.clear();
  if (context_) {
    for (AsyncStateHolder* holder :
         {static_cast<AsyncStateHolder*>(context_->localSubscriptions()),
          static_cast<AsyncStateHolder*>(context_->botSubscriptions())}) {
      if (holder)
        wires_ << connect(holder, &AsyncStateHolder::stateChanged, this, &DetailsState::lookUp);
    }
  }
  // Runs at once because the lists may already be settled, and then no stateChanged would arrive.
  lookUp();
}

// Waits for the list the id belongs to; a list that failed or holds no match fails the value.
void DetailsState::lookUp() {
  if (!context_) return;
  const bool local = accountId_.startsWith(QLatin1String("local_"));
  const AsyncStateHolder* source =
      local ? static_cast<AsyncStateHolder*>(context_->localSubscriptions())
            : static_cast<AsyncStateHolder*>(context_->botSubscriptions());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::optional<Account> found;
  bool settled = false;
  // A list counts as settled only when it is not loading and holds either a value or a failure.
  // Until then the view stays in loading.
  if (source && !source->loading() && (source->hasValue() || source->failed())) {
    settled = true;
    if (!source->failed()) {
      const auto* localList = context_->localSubscriptions();
      const auto* botList = context_->botSubscriptions();
      // The list the id does not belong to is passed as empty, so only the matching one is
      // searched.
      found = findAccountDetail(
          accountId_,
          local && localList->state().value ? *localList->state().value
                                            : QList<LocalSubscription>{},
          !local && botList->state().value ? *botList->state().value : QList<BotSubscription>{},
          now);
    }
  }
  loading_ = !settled;
  // failed covers both a failed list and a settled list that lacks the id.
  failed_ = settled && !found;
  current_ = found;
  view_ = found ? accountDetailView(*found, now) : QVariantMap{};
  emit changed();
}

void DetailsState::retry() {
  if (!context_) return;
  auto* holder = accountId_.startsWith(QLatin1String("local_"))
                     ? static_cast<AsyncStateHolder*>(context_->localSubscriptions())
                     : static_cast<AsyncStateHolder*>(context_->botSubscriptions());
  // A list that failed to load loads again; otherwise the lookup runs again over it.
  if (holder && holder->failed()) {
    holder->reload();
  } else {
    lookUp();
  }
}

// The three public actions go through run, which drops the request while an action is busy or no
// account is current.
void DetailsState::refreshUsage() {
  run(Action::refresh);
}
void DetailsState::selectAndViewServers() {
  run(Action::select);
}
void DetailsState::renew() {
  run(Action::renew);
}

void DetailsState::run(Action action) {
  if (busy_ || !current_) return;
  // The task is not awaited: run returns at the action's first suspension, and busy_ blocks new
  // actions until the action finishes.
  runAction(action, *current_);
}

QCoro::Task<> DetailsState::runAction(Action action, Account account) {
  // The screen or the context may be destroyed during an awaited call, so each step after a
  // co_await checks these guards before touching members.
  QPointer<DetailsState> self(this);
  QPointer<AccountsContext> context = context_;
  busy_ = true;
  emit changed();
  try {
    switch (action) {
      case Action::refresh:
        if (!context) break;
        co_await context->refreshAccount(account);
        if (!self) co_return;
        // After a refresh, both account lists reload and the lookup reruns, so the view shows the
        // new usage.
        if (context) context->botAccounts()->reload();
        if (accounts_) accounts_->reload();
        lookUp();
        emit usageUpdated();
        break;
      case Action::select:
        if (connection_) {
          QPointer<ConnectionController> connection = connection_;
          // Disconnects first. If the disconnect failed, its error is rethrown, so the action is
          // reported and no selection or server list follows.
          co_await connection->disconnect();
          if (connection && connection->failed()) std::rethrow_exception(connection->error());
        }
        if (!self) co_return;
        if (selection_) selection_->select(account.id);
        emit showServers();
        break;
      case Action::renew:
        if (context) co_await context->renew(account.id);
        break;
    }
  } catch (...) {
    qCWarning(logApp).noquote() << "Account action failed:"
                                << failureForLog(std::current_exception());
    if (self) emit actionFailed(QVariant::fromValue(std::current_exception()));
  }
  // busy_ is cleared only on a living object. When the object is gone, nothing is touched.
  if (!self) co_return;
  busy_ = false;
  emit changed();
}

}  // namespace zelmor
