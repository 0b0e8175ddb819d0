/*
 * Keeps the stored subscription list as an async holder and lets only one change run at a time.
 * Add, refresh and remove each wait for the loaded list through currentList, edit a copy, save it
 * through the repository and publish it only if no reload bumped build_ meanwhile. `busy` refuses
 * overlapping changes, `adding` refuses a second add, and an add first waits on the Completion of
 * any running refresh. refreshDue walks the list and calls refresh on entries past the gap.
 */
#include "features/subscriptions/domain/subscriptions_controller.hpp"

#include <QPointer>

#include "core/async/next_emission.hpp"
#include "core/diagnostics/log.hpp"
#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {
namespace {

// Every refusal here is a SubscriptionFailure carrying a short code that the presentation layer
// turns into text.
[[noreturn]] void fail(const char* code) {
  throw SubscriptionFailure(QString::fromLatin1(code));
}

}  // namespace

SubscriptionsController::SubscriptionsController(std::shared_ptr<SubscriptionRepository> repository,
                                                 QObject* parent)
    : AsyncHolder(parent), repository_(std::move(repository)) {}

void SubscriptionsController::reload() {
  // Bumping the build first makes any change still in flight from the old build drop its publish.
  ++build_;
  load([repository = repository_] { return repository->load(); });
}

QCoro::Task<QList<LocalSubscription>> SubscriptionsController::currentList() {
  QPointer<SubscriptionsController> alive(this);
  // Loops until the holder has a finished value or error: when nothing is loaded and no load runs
  // it starts one, then waits for the next stateChanged. If this object is destroyed, the loop
  // ends and the caller gets busy.
  while (alive && (state().loading || (!state().hasValue() && !state().hasError()))) {
    if (!state().loading) reload();
    NextEmission<AsyncStateHolder> changed(this, &AsyncStateHolder::stateChanged);
    co_await changed.wait();
  }
  if (!alive) fail("busy");
  if (state().hasError()) std::rethrow_exception(state().error);
  co_return *state().value;
}

void SubscriptionsController::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit flagsChanged();
}

void SubscriptionsController::setAdding(bool adding) {
  if (adding_ == adding) return;
  adding_ = adding;
  emit flagsChanged();
}

void SubscriptionsController::publish(std::uint64_t build, QList<LocalSubscription> list) {
  // A result computed against an older build is discarded, so it cannot overwrite a list that was
  // loaded after the change began.
  if (build != build_) return;
  abandonLoads();
  setState(AsyncState<QList<LocalSubscription>>::ready(std::move(list)));
}

QCoro::Task<LocalSubscription> SubscriptionsController::add(QString input,
                                                            std::optional<QString> name) {
  if (adding_) fail("busy");
  setAdding(true);
  QPointer<SubscriptionsController> alive(this);
  const std::uint64_t build = build_;
  bool setBusyHere = false;
  // Clears the flags on every way out; `busy` only when this call set it.
  const auto finish = [&] {
    if (!alive) return;
    if (setBusyHere) setBusy(false);
    setAdding(false);
  };
  try {
    if (auto pending = pendingRefresh_) co_await pending->wait();
    // After the wait, destruction, a reload or another change that took busy turns this add into a
    // busy failure.
    if (!alive || build != build_ || busy_) fail("busy");
    setBusy(true);
    setBusyHere = true;
    QList<LocalSubscription> list = co_await currentList();
    if (!alive) fail("busy");
    // The cap counts the list before the import, so with 20 stored the next add fails even if its
    // id would replace an existing entry.
    if (list.size() >= kMaxSubscriptions) fail("too_many_subscriptions");
    LocalSubscription added = co_await repository_->importSubscription(input, name);
    // An import whose id is already stored replaces that entry and moves it to the end.
    list.removeIf([&](const LocalSubscription& s) { return s.id == added.id; });
    list.append(added);
    co_await repository_->save(list);
    if (alive) publish(build, std::move(list));
    finish();
    co_return added;
  } catch (...) {
    finish();
    throw;
  }
}

QCoro::Task<> SubscriptionsController::refresh(QString id) {
  if (busy_) fail("busy");
  // The Completion lets an add waiting on pendingRefresh_ resume once this refresh ends, however
  // it ends.
  auto done = std::make_shared<Completion>();
  pendingRefresh_ = done;
  // Flags are set before the first suspension, so a second call sees them at once.
  setBusy(true);
  co_await runRefresh(std::move(id), done);
}

QCoro::Task<> SubscriptionsController::runRefresh(QString id, std::shared_ptr<Completion> done) {
  QPointer<SubscriptionsController> alive(this);
  const std::uint64_t build = build_;
  const auto finish = [&] {
    if (alive) {
      setBusy(false);
      if (pendingRefresh_ == done) pendingRefresh_.reset();
    }
    // Finished even when this object is gone, so a waiting add does not hang.
    done->finish();
  };
  try {
    QList<LocalSubscription> list = co_await currentList();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const LocalSubscription& s) { return s.id == id; });
    if (it == list.end() || !it->url) fail("not_refreshable");
    const qsizetype position = it - list.begin();
    LocalSubscription previous = *it;
    QString address = *previous.url;
    LocalSubscription refreshed =
        co_await repository_->importSubscription(std::move(address), std::nullopt, previous);
    list[position] = std::move(refreshed);
    co_await repository_->save(list);
    if (alive) publish(build, std::move(list));
    finish();
  } catch (...) {
    finish();
    throw;
  }
}

QCoro::Task<> SubscriptionsController::remove(QString id) {
  if (busy_) fail("busy");
  setBusy(true);
  QPointer<SubscriptionsController> alive(this);
  const std::uint64_t build = build_;
  try {
    QList<LocalSubscription> list = co_await currentList();
    list.removeIf([&](const LocalSubscription& s) { return s.id == id; });
    co_await repository_->save(list);
    if (alive) {
      publish(build, std::move(list));
      setBusy(false);
    }
  } catch (...) {
    if (alive) setBusy(false);
    throw;
  }
}

QCoro::Task<> SubscriptionsController::refreshDue(std::function<bool()> keepGoing) {
  // Skipped quietly while any change runs; a failure is only logged, so the caller never sees one.
  if (busy_ || adding_) co_return;
  QPointer<SubscriptionsController> alive(this);
  const std::uint64_t build = build_;
  QList<LocalSubscription> list;
  try {
    list = co_await currentList();
  } catch (...) {
    qCWarning(logSubscriptions).noquote()
        << "due refresh skipped, the list did not load:" << failureForLog(std::current_exception());
    co_return;
  }
  for (const LocalSubscription& subscription : list) {
    // Checked before each entry because every refresh suspends: destruction, a reload, a user
    // change or keepGoing returning false ends the walk.
    if (!alive || build != build_ || busy_ || adding_ || !keepGoing()) co_return;
    if (!subscription.url) continue;
    const QDateTime now = repository_->now();
    // With the 180-second gap, an entry downloaded 179 s ago is skipped and one downloaded 180 s
    // ago is due; lastAttempt_ applies the same gap to attempts, so a failing source is not
    // retried on every walk.
    if (subscription.updatedAt.secsTo(now) < kRefreshGap.count()) continue;
    const auto last = lastAttempt_.constFind(subscription.id);
    if (last != lastAttempt_.cend() && last->secsTo(now) < kRefreshGap.count()) continue;
    lastAttempt_.insert(subscription.id, now);
    try {
      co_await refresh(subscription.id);
    } catch (...) {
      // A failed refresh keeps the old copy; the next due walk tries again.
      qCInfo(logSubscriptions).noquote()
          << "due refresh failed:" << failureForLog(std::current_exception());
    }
  }
}

}  // namespace zelmor
