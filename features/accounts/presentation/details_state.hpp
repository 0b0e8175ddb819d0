#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"
#include "core/accounts/account_list.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/connection/vpn_state.hpp"
#include "features/accounts/presentation/accounts_context.hpp"

namespace zelmor {

// accountDetailProvider for one id: a "local_" id is looked up in the local subscriptions, any
// other in the bot-linked ones (first item with that account id). None when nothing matches.
std::optional<Account> findAccountDetail(const QString& id, const QList<LocalSubscription>& local,
                                         const QList<BotSubscription>& linked,
                                         const QDateTime& now);

// An account as the details screen and the usage panel draw it, both languages of each text:
// id, title, username, modeKey, modeFa/En, statusFa/En, active, isLocal, canRefresh, canRenew,
// hasReservation, reservationStatus, fraction (-1 without one), percent, usedText, totalText,
// remainingText, showTotals, explanationFa/En, termEnds, cycleEnds, daysRemaining, usageTime,
// stale, monthlyFair, termFair.
QVariantMap accountDetailView(const Account& account, const QDateTime& now);

// The account details screen's state: the account of `accountId` (looked up again whenever the
// lists change), busy while an action runs, and the actions themselves.
class DetailsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::AccountsContext* context MEMBER context_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectedAccount* selectedAccount MEMBER selectedAccount_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectionController* selection MEMBER selection_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ConnectionController* connection MEMBER connection_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::AsyncStateHolder* accounts MEMBER accounts_ NOTIFY inputsChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(QVariantMap account READ account NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit DetailsState(QObject* parent = nullptr);

  const QString& accountId() const { return accountId_; }
  void setAccountId(const QString& id);
  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  const QVariantMap& account() const { return view_; }
  bool busy() const { return busy_; }

  // Looks the account up again (the retry of the error panel).
  Q_INVOKABLE void retry();
  Q_INVOKABLE void refreshUsage();
  Q_INVOKABLE void selectAndViewServers();
  Q_INVOKABLE void renew();

 signals:
  void inputsChanged();
  void changed();
  void usageUpdated();
  void showServers();
  void actionFailed(const QVariant& error);

 private:
  enum class Action { refresh, select, renew };
  void rewire();
  void lookUp();
  void run(Action action);
  QCoro::Task<> runAction(Action action, Account account);

  QString accountId_;
  QPointer<AccountsContext> context_;
  QPointer<SelectedAccount> selectedAccount_;
  QPointer<SelectionController> selection_;
  QPointer<ConnectionController> connection_;
  QPointer<AsyncStateHolder> accounts_;
  QList<QMetaObject::Connection> wires_;
  std::optional<Account> current_;
  QVariantMap view_;
  bool loading_ = true;
  bool failed_ = false;
  bool busy_ = false;
};

}  // namespace zelmor
