#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"
#include "core/accounts/server.hpp"
#include "core/async/one_shot.hpp"
#include "core/subscriptions/local_subscription.hpp"
#include "features/servers/data/probe_service.hpp"
#include "core/connection/measured_latency.hpp"

namespace zelmor {

// probesProvider: the latency of each server of the selected account. A refresh measures the
// account's enabled servers with up to four bridge runs at once, then gives the ones that failed
// a second, slower chance. Every change publishes the whole map again.
class ProbeController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool probing READ probing NOTIFY changed)
  Q_PROPERTY(bool confirming READ confirming NOTIFY changed)

 public:
  struct Dependencies {
    std::function<std::optional<Account>()> selectedAccount;
    // The local subscriptions, or the bot-linked ones.
    std::function<QCoro::Task<QList<LocalSubscription>>(bool local)> subscriptions;
  };

  ProbeController(Dependencies dependencies, std::shared_ptr<const ProbeService> service,
                  QObject* parent = nullptr);

  const Measurements& value() const { return state_; }
  bool probing() const { return probing_; }
  bool confirming() const { return confirming_; }
  // The latency in milliseconds of a server's successful measurement, or -1 (for screens).
  Q_INVOKABLE int latencyMs(const QString& serverId) const;

  // Measures `servers`. While a refresh runs, returns that one, or with a reachable target,
  // returns as soon as that many servers have succeeded (the refresh itself runs on).
  QCoro::Task<> refresh(std::vector<Server> servers, std::optional<int> reachableTarget = {});
  // The map without that server.
  void forget(const QString& serverId);
  // The selected account or the signed-in user changed: running work ends quietly.
  void rebuild();

 signals:
  void changed();

 private:
  QCoro::Task<> runRefresh(std::vector<Server> servers, std::optional<int> reachableTarget,
                           std::shared_ptr<OneShotSignal> done);
  QCoro::Task<> runWorkers(std::vector<Server> targets, QHash<QString, QString> payloads,
                           int workers, std::optional<int> reachableTarget, std::uint64_t serial,
                           bool confirm);
  int successes() const;

  Dependencies deps_;
  std::shared_ptr<const ProbeService> service_;
  Measurements state_;
  std::uint64_t refreshSerial_ = 0;
  bool probing_ = false;
  bool confirming_ = false;
  std::shared_ptr<OneShotSignal> currentRefresh_;
};

}  // namespace zelmor
