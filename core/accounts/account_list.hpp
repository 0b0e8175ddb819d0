#pragma once

#include <QList>
#include <QSet>

#include <functional>
#include <optional>

#include "core/accounts/account.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/auth/auth_records.hpp"
#include "core/scoped_list/scoped_list.hpp"
#include "core/subscriptions/bot_subscription.hpp"
#include "core/subscriptions/local_subscription.hpp"

namespace zelmor {

using UserHolder = AsyncHolder<std::optional<AppUser>>;
using LocalSubscriptionsHolder = AsyncHolder<QList<LocalSubscription>>;
using BotSubscriptionsHolder = AsyncHolder<QList<BotSubscription>>;
using UtcClock = std::function<QDateTime()>;

// The signed-in user's id; none while the sign-in state is loading, failed or signed out.
std::optional<QString> signedInUserId(const UserHolder& user);

// linkedAccountIdsProvider: the account ids of the stored bot-linked subscriptions.
class LinkedAccountIds : public AsyncHolder<QSet<QString>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
 public:
  explicit LinkedAccountIds(BotSubscriptionsHolder* bot, QObject* parent = nullptr);
  void reload() override;

 private:
  BotSubscriptionsHolder* bot_;
};

// accountsProvider: the accounts usable on this device: the local subscriptions in stored order,
// then the bot-linked accounts that are active now. Scoped to the signed-in user when one is;
// a plain list of the local ones otherwise.
class AccountsProvider : public AsyncHolder<ScopedList<Account>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
 public:
  AccountsProvider(LocalSubscriptionsHolder* local, UserHolder* user, BotSubscriptionsHolder* bot,
                   UtcClock utcNow, QObject* parent = nullptr);
  void reload() override;

 private:
  LocalSubscriptionsHolder* local_;
  UserHolder* user_;
  BotSubscriptionsHolder* bot_;
  UtcClock utcNow_;
};

// accountSelectionProvider: the id the user chose, in memory only. A change of the signed-in
// user keeps only a local subscription's id.
class SelectionController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
 public:
  explicit SelectionController(UserHolder* user, QObject* parent = nullptr);

  const std::optional<QString>& selectedId() const { return selected_; }
  Q_INVOKABLE void select(const QString& id);

 signals:
  void changed();

 private:
  UserHolder* user_;
  std::optional<QString> builtFor_;
  std::optional<QString> selected_;
};

// selectedAccountProvider: the account in use, computed from the list and the choice: the chosen
// account, else the first that can connect, else the first. A list scoped to another user gives
// only its local subscriptions.
class SelectedAccount : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(QString accountId READ accountIdText NOTIFY changed)
  // Whether the selected account is a subscription stored on this device (usable signed out).
  Q_PROPERTY(bool localSubscription READ localSubscription NOTIFY changed)
 public:
  SelectedAccount(AccountsProvider* accounts, SelectionController* selection, UserHolder* user,
                  QObject* parent = nullptr);

  std::optional<Account> account() const;
  std::optional<QString> accountId() const;
  QString accountIdText() const { return accountId().value_or(QString()); }
  bool localSubscription() const {
    const std::optional<Account> selected = account();
    return selected && selected->isLocalSubscription;
  }

 signals:
  // The selected account may have changed (any of its inputs did).
  void changed();
  // The selected account's id changed.
  void idChanged();

 private:
  void inputsChanged();

  AccountsProvider* accounts_;
  SelectionController* selection_;
  UserHolder* user_;
  std::optional<QString> lastId_;
};

}  // namespace zelmor
