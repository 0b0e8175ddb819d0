#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"
#include "core/accounts/account_list.hpp"
#include "features/accounts/domain/bot_accounts.hpp"

class QQmlEngine;
class QJSEngine;

namespace zelmor {

// What the accounts screens read besides the app context: this feature's own holders, reached in
// QML as the singleton `Accounts` of this module. The app builds the holders and installs this
// object (installSingleton) before any QML loads; each getter builds its holder on first use.
class AccountsContext : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Accounts)
  QML_SINGLETON
  Q_PROPERTY(zelmor::BotAccounts* botAccounts READ botAccounts CONSTANT)

 public:
  struct Getters {
    std::function<BotAccounts*()> botAccounts;
    // The two lists an account's details come from, which the app owns.
    std::function<LocalSubscriptionsHolder*()> localSubscriptions;
    std::function<BotSubscriptionsHolder*()> botSubscriptions;
    // Downloads the account's subscription again (local or bot-linked).
    std::function<QCoro::Task<>(Account)> refreshAccount;
    // The service's checkout for renewing the account.
    std::function<QCoro::Task<>(QString)> renew;
  };

  explicit AccountsContext(Getters getters, QObject* parent = nullptr)
      : QObject(parent), getters_(std::move(getters)) {}

  // The QML singleton factory: hands out the object installed on that engine.
  static AccountsContext* create(QQmlEngine* qml, QJSEngine* js);

  // The signed-in user's service accounts.
  BotAccounts* botAccounts() const { return getters_.botAccounts(); }
  LocalSubscriptionsHolder* localSubscriptions() const { return getters_.localSubscriptions(); }
  BotSubscriptionsHolder* botSubscriptions() const { return getters_.botSubscriptions(); }
  QCoro::Task<> refreshAccount(Account account) const { return getters_.refreshAccount(account); }
  QCoro::Task<> renew(QString accountId) const { return getters_.renew(accountId); }

 private:
  Getters getters_;
};

}  // namespace zelmor
