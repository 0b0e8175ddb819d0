/*
 * Builds the list of usable accounts from three asynchronous holders and resolves the account in
 * use. LinkedAccountIds and AccountsProvider re-run their load whenever an input holder's state
 * changes, and each load captures the holders through QPointer and awaits their settled values.
 * SelectionController keeps the chosen id in memory and drops a non-local one when the signed-in
 * user changes. SelectedAccount stores no account: it recomputes from the provider's current list,
 * the selection and the user on every read, emitting changed on any input change and idChanged
 * only when the resolved id differs.
 */
#include "core/accounts/account_list.hpp"

#include <QPointer>

#include "core/async/settled_value.hpp"

namespace zelmor {

std::optional<QString> signedInUserId(const UserHolder& user) {
  const auto& state = user.state();
  // Signed out is a settled value holding an empty optional, hence the check of both levels of
  // state.value.
  if (state.loading || state.hasError() || !state.value || !*state.value) return std::nullopt;
  return (*state.value)->id;
}

LinkedAccountIds::LinkedAccountIds(BotSubscriptionsHolder* bot, QObject* parent)
    : AsyncHolder(parent), bot_(bot) {
  connect(bot_, &AsyncStateHolder::stateChanged, this, &LinkedAccountIds::reload);
}

void LinkedAccountIds::reload() {
  load([bot = QPointer<BotSubscriptionsHolder>(bot_)]() -> QCoro::Task<QSet<QString>> {
    const QList<BotSubscription> items = co_await settledValue(bot.data());
    QSet<QString> ids;
    // The set drops duplicates when two linked items share an account id.
    for (const BotSubscription& item : items) ids.insert(item.account().id);
    co_return ids;
  });
}

AccountsProvider::AccountsProvider(LocalSubscriptionsHolder* local, UserHolder* user,
                                   BotSubscriptionsHolder* bot, UtcClock utcNow, QObject* parent)
    : AsyncHolder(parent), local_(local), user_(user), bot_(bot), utcNow_(std::move(utcNow)) {
  for (AsyncStateHolder* input :
       {static_cast<AsyncStateHolder*>(local_), static_cast<AsyncStateHolder*>(user_),
        static_cast<AsyncStateHolder*>(bot_)}) {
    connect(input, &AsyncStateHolder::stateChanged, this, &AccountsProvider::reload);
  }
}

void AccountsProvider::reload() {
  load([local = QPointer<LocalSubscriptionsHolder>(local_), user = QPointer<UserHolder>(user_),
        bot = QPointer<BotSubscriptionsHolder>(bot_),
        utcNow = utcNow_]() -> QCoro::Task<ScopedList<Account>> {
    const QList<LocalSubscription> subscriptions = co_await settledValue(local.data());
    // The clock is read once for all local subscriptions, after they have settled.
    const QDateTime now = utcNow();
    QList<Account> accounts;
    for (const LocalSubscription& subscription : subscriptions) {
      accounts.append(subscription.account(now));
    }
    std::optional<AppUser> signedIn;
    // A failing sign-in state hides no local subscriptions: the error propagates only when there
    // are none, otherwise they are returned as a plain list.
    try {
      signedIn = co_await settledValue(user.data());
    } catch (...) {
      if (accounts.isEmpty()) throw;
      co_return ScopedList<Account>::plain(accounts);
    }
    if (!signedIn) co_return ScopedList<Account>::plain(accounts);
    const QList<BotSubscription> linked = co_await settledValue(bot.data());
    for (const BotSubscription& item : linked) {
      Account account = item.account();
      // The clock is read again for each linked account; inactive ones are left out.
      if (account.isActiveAt(utcNow())) accounts.append(std::move(account));
    }
    // Scoping by the user's id lets SelectedAccount tell a list built for someone else.
    co_return ScopedList<Account>::scoped(accounts, signedIn->id);
  });
}

SelectionController::SelectionController(UserHolder* user, QObject* parent)
    : QObject(parent), user_(user), builtFor_(signedInUserId(*user)) {
  connect(user_, &AsyncStateHolder::stateChanged, this, [this] {
    const std::optional<QString> id = signedInUserId(*user_);
    // Loading and errors count as no user, so passing from a user id through loading clears a
    // non-local choice even when the same id returns.
    if (id == builtFor_) return;
    builtFor_ = id;
    // Only a local subscription belongs to the device rather than to the user.
    if (selected_ && !selected_->startsWith(u"local_")) {
      selected_.reset();
      emit changed();
    }
  });
}

// Any id is stored without checking the list; SelectedAccount falls back when it is absent.
void SelectionController::select(const QString& id) {
  selected_ = id;
  emit changed();
}

SelectedAccount::SelectedAccount(AccountsProvider* accounts, SelectionController* selection,
                                 UserHolder* user, QObject* parent)
    : QObject(parent), accounts_(accounts), selection_(selection), user_(user) {
  connect(accounts_, &AsyncStateHolder::stateChanged, this, &SelectedAccount::inputsChanged);
  connect(selection_, &SelectionController::changed, this, &SelectedAccount::inputsChanged);
  connect(user_, &AsyncStateHolder::stateChanged, this, &SelectedAccount::inputsChanged);
  // Seeded here so the first input change compares against the starting id.
  lastId_ = accountId();
}

void SelectedAccount::inputsChanged() {
  // changed fires on every input change, before and regardless of the id comparison.
  emit changed();
  const std::optional<QString> id = accountId();
  if (id == lastId_) return;
  lastId_ = id;
  emit idChanged();
}

std::optional<Account> SelectedAccount::account() const {
  // A reload keeps the previous list in place, so the account in use does not flicker to none
  // while the list is recomputed; a failed list counts as empty.
  const auto& state = accounts_->state();
  // An error or no value yet gives none; a value kept during a reload still counts.
  if (state.hasError() || !state.value) return std::nullopt;
  const ScopedList<Account>& list = *state.value;
  QList<Account> usable;
  // When scopedToOther reports the list belongs to another user than the current one, only local
  // subscriptions are kept.
  if (list.scopedToOther(signedInUserId(*user_))) {
    for (const Account& account : list) {
      if (account.isLocalSubscription) usable.append(account);
    }
  } else {
    usable = list.items();
  }
  if (usable.isEmpty()) return std::nullopt;
  // The chosen id counts only when it is among the usable accounts; otherwise the first
  // connectable one, then the first, is taken.
  if (const auto& chosen = selection_->selectedId()) {
    for (const Account& account : usable) {
      if (account.id == *chosen) return account;
    }
  }
  for (const Account& account : usable) {
    if (account.canConnect) return account;
  }
  return usable.first();
}

std::optional<QString> SelectedAccount::accountId() const {
  const auto account = this->account();
  if (!account) return std::nullopt;
  return account->id;
}

}  // namespace zelmor
