#pragma once

#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/async_state_holder.hpp"
#include "core/auth/auth_records.hpp"
#include "core/subscriptions/bot_subscription.hpp"
#include "core/subscriptions/subscription_http.hpp"
#include "features/bot/data/bot_subscription_repository.hpp"

namespace zelmor {

// The failures of one add, per account id, in the order the ids were tried.
using ImportFailures = QList<std::pair<QString, std::exception_ptr>>;

// botImportsProvider: the bot-linked subscriptions of the signed-in user, and linking more.
// One add at a time (busy); refreshes of one id are shared; a new add, a rebuild (another user)
// or a repository generation change makes imports under way end with "SESSION_CHANGED".
class BotImports : public AsyncHolder<QList<BotSubscription>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  using UserHolder = AsyncHolder<std::optional<AppUser>>;
  struct Hooks {
    // The id of the account in use, if any.
    std::function<std::optional<QString>()> selectedAccountId;
    // Ends the running connection (when the account in use was refused by the service).
    std::function<QCoro::Task<>()> disconnect;
  };
  static constexpr std::chrono::seconds kRefreshGap{300};

  BotImports(UserHolder* user, std::shared_ptr<BotSubscriptionRepository> repository, Hooks hooks,
             QObject* parent = nullptr);

  // Rebuilds: forgets flags and tables and loads the list of the signed-in user.
  void reload() override;

  QCoro::Task<ImportFailures> add(QStringList accountIds);
  QCoro::Task<> refresh(QString accountId);
  // Refreshes the account in use when its last attempt is five minutes old. Never fails.
  QCoro::Task<> refreshDue(std::function<bool()> inFront);

  bool busy() const { return busy_; }
  // Makes imports under way stop at their next check and write nothing more (the bot screen
  // closing while it links).
  void cancelPending() { repository_->cancelPending(); }

 signals:
  void busyChanged();

 private:
  struct RefreshRun {
    Completion done;
    std::exception_ptr error;
  };

  std::optional<QString> currentUserId() const;
  void setBusy(bool busy);
  void userChanged();

  UserHolder* user_;
  std::shared_ptr<BotSubscriptionRepository> repository_;
  Hooks hooks_;
  bool busy_ = false;
  std::uint64_t generation_ = 0;
  std::optional<QString> builtFor_;
  bool built_ = false;
  QHash<QString, QDateTime> lastAttempt_;
  QHash<QString, std::shared_ptr<RefreshRun>> pending_;
};

// The service accounts, in order, that are active at `now` and neither seen before nor linked.
QList<Account> newlyDiscoveredAccounts(const QList<Account>& accounts, const QSet<QString>& seen,
                                       const QSet<QString>& linked, const QDateTime& now);

}  // namespace zelmor
