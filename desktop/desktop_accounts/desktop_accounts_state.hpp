#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "core/accounts/account_list.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/connection/vpn_state.hpp"

namespace zelmor {

// The accounts screen's state: the billing-mode filter, the selecting flag and the cards built
// from the account list.
class DesktopAccountsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::AccountsProvider* accounts MEMBER accounts_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectedAccount* selectedAccount MEMBER selectedAccount_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::SelectionController* selection MEMBER selection_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::VpnStatus* vpnStatus MEMBER vpnStatus_ NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ConnectionController* connection MEMBER connection_ NOTIFY inputsChanged)
  // "" (all), "unlimited", "quota" or "live".
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
  Q_PROPERTY(bool selecting READ selecting NOTIFY changed)
  // Cards: accountView's fields plus selected, connected.
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

 public:
  explicit DesktopAccountsState(QObject* parent = nullptr);

  const QString& filter() const { return filter_; }
  void setFilter(const QString& filter);
  bool selecting() const { return selecting_; }
  const QVariantList& cards() const { return cards_; }

  // Disconnects, then selects the account; `selected` tells the page to show its servers,
  // `failed` carries what went wrong.
  Q_INVOKABLE void select(const QString& accountId);

 signals:
  void inputsChanged();
  void changed();
  void selected();
  void failed(const QVariant& error);

 private:
  void rewire();
  void recompute();
  QCoro::Task<> runSelect(QString accountId);

  QPointer<AccountsProvider> accounts_;
  QPointer<SelectedAccount> selectedAccount_;
  QPointer<SelectionController> selection_;
  QPointer<VpnStatus> vpnStatus_;
  QPointer<ConnectionController> connection_;
  QList<QMetaObject::Connection> wires_;

  QString filter_;
  bool selecting_ = false;
  QVariantList cards_;
};

}  // namespace zelmor
