/*
 * Holds the signed-in user's bot-linked subscriptions and runs imports against the repository.
 * reload, triggered when the user holder settles on a different user, bumps generation_, drops
 * refresh bookkeeping and loads that user's stored list. add imports ids one by one while
 * current() still holds (same add generation, same repository generation, same user), publishing
 * the reloaded list after each; refresh shares one add per account id through pending_, and
 * refreshDue refreshes the selected account once its last attempt is at least kRefreshGap old.
 */
#include "features/bot/domain/bot_imports.hpp"

#include <QPointer>

#include "core/accounts/account_list.hpp"
#include "core/api/api_failure.hpp"
#include "core/async/settled_value.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/state_error.hpp"

namespace zelmor {
namespace {

// The service says the account is gone or may not connect: its local copy goes too.
bool accountRefused(const std::exception_ptr& error) {
  try {
    // Rethrowing is the only way to inspect an exception_ptr's type; anything other than an
    // ApiFailure keeps the local copy.
    std::rethrow_exception(error);
  } catch (const ApiFailure& failure) {
    const auto kind = failure.kind();
    return kind == ApiFailureKind::unauthorized || kind == ApiFailureKind::forbidden ||
           kind == ApiFailureKind::notFound || failure.code() == u"ACCOUNT_NOT_CONNECTABLE";
  } catch (...) {
    return false;
  }
}

}  // namespace

BotImports::BotImports(UserHolder* user, std::shared_ptr<BotSubscriptionRepository> repository,
                       Hooks hooks, QObject* parent)
    : AsyncHolder(parent),
      user_(user),
      repository_(std::move(repository)),
      hooks_(std::move(hooks)) {
  connect(user_, &AsyncStateHolder::stateChanged, this, &BotImports::userChanged);
}

std::optional<QString> BotImports::currentUserId() const {
  return signedInUserId(*user_);
}

void BotImports::userChanged() {
  // Nothing happens until the user holder settles; a settled state for the user already built for
  // is skipped, so only a change of user reloads.
  if (user_->state().loading) return;
  if (built_ && currentUserId() == builtFor_) return;
  reload();
}

void BotImports::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

void BotImports::reload() {
  ++generation_;
  setBusy(false);
  lastAttempt_.clear();
  pending_.clear();
  // Stays false when reload runs while the user is still loading, so the next settled change
  // rebuilds even for the same id.
  built_ = !user_->state().loading;
  builtFor_ = currentUserId();
  load([user = QPointer<UserHolder>(user_),
        repository = repository_]() -> QCoro::Task<QList<BotSubscription>> {
    const std::optional<AppUser> signedIn = co_await settledValue(user.data());
    // Signed out gives an empty list without reading storage.
    if (!signedIn) co_return QList<BotSubscription>{};
    co_return co_await repository->load(signedIn->id);
  });
}

QCoro::Task<ImportFailures> BotImports::add(QStringList accountIds) {
  // Checked and set before the first await, so a second add started while one runs fails with
  // IMPORT_BUSY.
  if (busy_) throw StateError("IMPORT_BUSY");
  const std::optional<QString> owner = currentUserId();
  if (!owner) throw StateError("SESSION_CHANGED");
  const std::uint64_t repositoryGeneration = repository_->generation();
  // Bumping generation_ makes any earlier add's current() false; reload does the same.
  const std::uint64_t generation = ++generation_;
  setBusy(true);
  QPointer<BotImports> alive(this);
  const auto current = [this, alive, generation, repositoryGeneration, owner] {
    return alive && generation_ == generation &&
           repository_->generation() == repositoryGeneration && currentUserId() == owner;
  };
  const auto finish = [this, alive, generation] {
    if (alive && generation_ == generation) setBusy(false);
  };

  ImportFailures failures;
  try {
    for (const QString& id : accountIds) {
      // One id's failure is recorded and the loop goes on; only a lost current() stops it, leaving
      // later ids untried.
      if (!current()) break;
      std::exception_ptr error;
      try {
        co_await repository_->importAccount(*owner, id, current);
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        failures.append({id, error});
        // A refused account is removed locally, first disconnecting it if it is the account in
        // use; e.g. notFound for the selected id: disconnect, then remove.
        if (accountRefused(error)) {
          if (hooks_.selectedAccountId && hooks_.selectedAccountId() == id && hooks_.disconnect) {
            co_await hooks_.disconnect();
          }
          co_await repository_->remove(*owner, id);
        }
      }
      if (current()) {
        QList<BotSubscription> list = co_await repository_->load(*owner);
        // Published only while still current, so a stale add never overwrites the list of a newer
        // one.
        if (current()) {
          abandonLoads();
          setState(AsyncState<QList<BotSubscription>>::ready(std::move(list)));
        }
      }
    }
  } catch (...) {
    // finish clears busy only for the add that set it, so an older add ending late leaves a newer
    // add's flag alone.
    finish();
    throw;
  }
  const bool stillCurrent = current();
  finish();
  // An add that lost currency fails as a whole even when some ids went through, and its failure
  // list is not returned.
  if (!stillCurrent) throw StateError("SESSION_CHANGED");
  co_return failures;
}

QCoro::Task<> BotImports::refresh(QString accountId) {
  // A second refresh of the same id waits for the running one and shares its outcome instead of
  // starting another add.
  if (const auto running = pending_.value(accountId)) {
    co_await running->done.wait();
    if (running->error) std::rethrow_exception(running->error);
    co_return;
  }
  auto run = std::make_shared<RefreshRun>();
  pending_.insert(accountId, run);
  // Recorded before the add, so refreshDue spaces attempts even when they fail.
  lastAttempt_.insert(accountId, repository_->now());
  QPointer<BotImports> alive(this);
  // A named list: a braced temporary inside co_await trips GCC 12's coroutine code.
  QStringList ids{accountId};
  try {
    const ImportFailures failures = co_await add(std::move(ids));
    // With a single id, the first failure is that id's error.
    if (!failures.isEmpty()) run->error = failures.first().second;
  } catch (...) {
    run->error = std::current_exception();
  }
  // Removed only if the table still holds this run; reload clears pending_, after which a newer
  // run may hold the slot.
  if (alive && pending_.value(accountId) == run) pending_.remove(accountId);
  // Waiters are released before the error is rethrown, so they see run->error.
  run->done.finish();
  if (run->error) std::rethrow_exception(run->error);
}

QCoro::Task<> BotImports::refreshDue(std::function<bool()> inFront) {
  if (busy_ || !inFront()) co_return;
  QPointer<BotImports> alive(this);
  try {
    const QList<BotSubscription> list = co_await settledValue<QList<BotSubscription>>(this);
    if (!alive || !hooks_.selectedAccountId) co_return;
    const std::optional<QString> selected = hooks_.selectedAccountId();
    if (!selected) co_return;
    const auto item = std::find_if(list.begin(), list.end(), [&](const BotSubscription& s) {
      return s.accountId() == *selected;
    });
    if (item == list.end()) co_return;
    // Checked again because the awaited list may arrive after another add started or the screen
    // left the front.
    if (busy_ || !inFront()) co_return;
    // Without an attempt since the last reload, the subscription's updatedAt counts; e.g.
    // updatedAt four minutes ago gives 240 < 300, so no refresh.
    const QDateTime since = lastAttempt_.value(*selected, item->subscription.updatedAt);
    if (since.secsTo(repository_->now()) < kRefreshGap.count()) co_return;
    co_await refresh(*selected);
  } catch (...) {
    // A due refresh that fails keeps the stored copy; the next one tries again.
    qCInfo(logSubscriptions).noquote()
        << "due bot refresh failed:" << failureForLog(std::current_exception());
  }
}

// Keeps the input order; an account inactive at now is left out even if it was never seen.
QList<Account> newlyDiscoveredAccounts(const QList<Account>& accounts, const QSet<QString>& seen,
                                       const QSet<QString>& linked, const QDateTime& now) {
  QList<Account> fresh;
  for (const Account& account : accounts) {
    if (account.isActiveAt(now) && !seen.contains(account.id) && !linked.contains(account.id)) {
      fresh.append(account);
    }
  }
  return fresh;
}

}  // namespace zelmor
