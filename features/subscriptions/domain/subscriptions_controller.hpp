#pragma once

#include <QHash>
#include <QList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/async/async_state_holder.hpp"
#include "core/subscriptions/local_subscription.hpp"
#include "core/subscriptions/subscription_http.hpp"
#include "core/subscriptions/subscription_repository.hpp"

namespace zelmor {

// subscriptionsProvider: the local subscriptions, with the operations that change the list.
// `busy` keeps changes one at a time; `adding` keeps adds one at a time and lets an add wait for
// a refresh that is running. A list that cannot be read leaves the holder failed, and every
// change then fails too, so the stored value is never overwritten.
class SubscriptionsController : public AsyncHolder<QList<LocalSubscription>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool busy READ busy NOTIFY flagsChanged)
  Q_PROPERTY(bool adding READ adding NOTIFY flagsChanged)

 public:
  static constexpr int kMaxSubscriptions = 20;
  static constexpr std::chrono::seconds kRefreshGap{180};

  explicit SubscriptionsController(std::shared_ptr<SubscriptionRepository> repository,
                                   QObject* parent = nullptr);

  // Loads the stored list (again).
  void reload() override;

  QCoro::Task<LocalSubscription> add(QString input, std::optional<QString> name);
  QCoro::Task<> refresh(QString id);
  QCoro::Task<> remove(QString id);
  // Refreshes the subscriptions whose last download and last attempt are both older than three
  // minutes, one after another, while `keepGoing` answers true. Never fails.
  QCoro::Task<> refreshDue(std::function<bool()> keepGoing);

  bool busy() const { return busy_; }
  bool adding() const { return adding_; }
  // The list once it is loaded; the load's failure otherwise.
  QCoro::Task<QList<LocalSubscription>> currentList();

 signals:
  void flagsChanged();

 private:
  QCoro::Task<> runRefresh(QString id, std::shared_ptr<Completion> done);
  void setBusy(bool busy);
  void setAdding(bool adding);
  void publish(std::uint64_t build, QList<LocalSubscription> list);

  std::shared_ptr<SubscriptionRepository> repository_;
  bool busy_ = false;
  bool adding_ = false;
  std::uint64_t build_ = 0;  // counts rebuilds; operations publish only into their own build
  std::shared_ptr<Completion> pendingRefresh_;
  QHash<QString, QDateTime> lastAttempt_;
};

}  // namespace zelmor
