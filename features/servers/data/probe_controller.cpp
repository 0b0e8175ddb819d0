/*
 * Holds each server's latest measurement, keyed by server id, and fills it through refreshes.
 * refresh either joins the refresh already running or starts runRefresh. runRefresh builds the
 * account's payloads and passes the enabled servers to runWorkers. runWorkers runs coroutines that
 * share one cursor into the list and store each batch's results. refreshSerial_ ties the steps
 * together: each refresh and each rebuild changes it, and code resuming after an await checks it
 * before touching the map or the flags.
 */
#include "features/servers/data/probe_controller.hpp"
#include "core/diagnostics/log.hpp"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace zelmor {

ProbeController::ProbeController(Dependencies dependencies,
                                 std::shared_ptr<const ProbeService> service, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), service_(std::move(service)) {}

// Gives -1 for a server with no entry, with a failed entry, or with an entry that has no latency;
// otherwise it gives the latency's count.
int ProbeController::latencyMs(const QString& serverId) const {
  const auto found = state_.constFind(serverId);
  if (found == state_.cend() || !found->success || !found->latency) return -1;
  return static_cast<int>(found->latency->count());
}

int ProbeController::successes() const {
  return static_cast<int>(std::count_if(state_.cbegin(), state_.cend(),
                                        [](const MeasuredLatency& m) { return m.success; }));
}

// Changing the serial makes running workers drop their results and stop at their next check.
// runRefresh still completes its signal, so callers that are waiting resume.
void ProbeController::rebuild() {
  ++refreshSerial_;
  probing_ = false;
  confirming_ = false;
  state_.clear();
  emit changed();
}

void ProbeController::forget(const QString& serverId) {
  if (state_.remove(serverId) > 0) emit changed();
}

QCoro::Task<> ProbeController::refresh(std::vector<Server> servers,
                                       std::optional<int> reachableTarget) {
  // Joins the running refresh instead of starting another, which would clear the map and supersede
  // it. Without a target, the caller just waits for the running refresh to end.
  if (probing_ && currentRefresh_) {
    auto running = currentRefresh_;
    if (!reachableTarget) {
      co_await running->wait();
      co_return;
    }
    // Whichever ends first: the running refresh, or enough successes for the caller.
    QPointer<ProbeController> alive(this);
    const std::uint64_t serial = refreshSerial_;
    // Polled every 100 ms. With a target of 3, it returns at the first check that sees three
    // successes, while the refresh itself runs on.
    while (!running->done()) {
      if (!alive || refreshSerial_ != serial || !probing_ || successes() >= *reachableTarget) {
        co_return;
      }
      co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return;
  }
  // runRefresh's task is not awaited here. Callers wait on done, which runRefresh completes at its
  // end, and later callers find it through currentRefresh_.
  auto done = OneShotSignal::make();
  currentRefresh_ = done;
  runRefresh(std::move(servers), reachableTarget, done);
  co_await done->wait();
}

QCoro::Task<> ProbeController::runRefresh(std::vector<Server> servers,
                                          std::optional<int> reachableTarget,
                                          std::shared_ptr<OneShotSignal> done) {
  QPointer<ProbeController> alive(this);
  probing_ = true;
  confirming_ = false;
  const std::uint64_t serial = ++refreshSerial_;
  const auto account = deps_.selectedAccount();
  state_.clear();
  emit changed();
  try {
    if (account) {
      const auto subscriptions = co_await deps_.subscriptions(account->isLocalSubscription);
      if (alive && refreshSerial_ == serial) {
        // Maps node id to connection URI for the selected account's nodes that have no disabled
        // reason. The service fails any server whose id has no entry here.
        QHash<QString, QString> payloads;
        for (const auto& subscription : subscriptions) {
          if (subscription.id != account->id) continue;
          for (const SubscriptionNode& node : subscription.nodes) {
            if (!node.disabledReason) payloads.insert(node.id, node.connectionUri());
          }
        }
        std::vector<Server> targets;
        std::copy_if(servers.begin(), servers.end(), std::back_inserter(targets),
                     [](const Server& s) { return s.enabled; });
        co_await runWorkers(targets, payloads, service_->workerCount(), reachableTarget, serial,
                            false);
        if (alive && !reachableTarget && refreshSerial_ == serial) {
          std::vector<Server> failed;
          for (const Server& s : targets) {
            const auto found = state_.constFind(s.id);
            // Only measured failures are retried. Servers left without an entry, as after a failed
            // batch, are not.
            if (found != state_.cend() && !found->success) failed.push_back(s);
          }
          if (!failed.empty()) {
            confirming_ = true;
            emit changed();
            // Uses two workers and no target. The confirm flag gives each probe the longer
            // timeout, and the results replace the failed entries.
            co_await runWorkers(failed, payloads, 2, std::nullopt, serial, true);
          }
        }
      }
    }
  } catch (...) {
    // A failed refresh keeps what it measured; the servers it did not reach show no latency.
    qCWarning(logServers).noquote()
        << "latency refresh failed:" << failureForLog(std::current_exception());
  }
  // A superseded refresh leaves the flags to the newer refresh or to rebuild.
  if (alive && refreshSerial_ == serial) {
    probing_ = false;
    confirming_ = false;
    emit changed();
  }
  done->complete(Done{});
}

QCoro::Task<> ProbeController::runWorkers(std::vector<Server> targets,
                                          QHash<QString, QString> payloads, int workers,
                                          std::optional<int> reachableTarget, std::uint64_t serial,
                                          bool confirm) {
  struct Shared {
    std::size_t position = 0;
    int running = 0;
    std::shared_ptr<OneShotSignal> allDone = OneShotSignal::make();
  };
  auto shared = std::make_shared<Shared>();
  QPointer<ProbeController> alive(this);
  auto service = service_;
  shared->running = workers;
  for (int worker = 0; worker < workers; ++worker) {
    // The coroutine lambda takes everything as parameters, not captures. Parameters are copied
    // into its frame, while the lambda object itself ends with this statement.
    [](ProbeController* self, QPointer<ProbeController> alive, std::shared_ptr<Shared> shared,
       std::shared_ptr<const ProbeService> service, const std::vector<Server>* targets,
       const QHash<QString, QString>* payloads, int worker, std::optional<int> target,
       std::uint64_t serial, bool confirm) -> QCoro::Task<> {
      // Each worker claims the next slice by advancing the shared position before its await, so
      // workers take consecutive slices. For example, 12 targets give slices 0–4, 5–9 and 10–11.
      while (alive && self->refreshSerial_ == serial && shared->position < targets->size()) {
        if (target && self->successes() >= *target) break;
        const auto first = targets->begin() + static_cast<std::ptrdiff_t>(shared->position);
        const auto count =
            std::min<std::size_t>(ProbeService::kBatchSize, targets->size() - shared->position);
        shared->position += count;
        std::vector<Server> batch(first, first + static_cast<std::ptrdiff_t>(count));
        std::vector<MeasuredLatency> results;
        try {
          results = co_await service->measureBatch(std::move(batch), *payloads, worker, confirm);
        } catch (...) {
          qCInfo(logServers).noquote()
              << "a latency batch failed:" << failureForLog(std::current_exception());
          // A failed batch stores nothing, so its servers get no entry and no confirmation retry.
          results.clear();
        }
        if (!alive || self->refreshSerial_ != serial) break;
        for (auto& result : results) self->state_.insert(result.serverId, std::move(result));
        emit self->changed();
      }
      if (--shared->running == 0) shared->allDone->complete(Done{});
    }(this, alive, shared, service, &targets, &payloads, worker, reachableTarget, serial, confirm);
  }
  // `targets` and `payloads` live in this frame until every worker has ended.
  co_await shared->allDone->wait();
}

}  // namespace zelmor
