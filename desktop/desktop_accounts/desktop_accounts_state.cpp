/*
 * Builds the accounts screen's cards from the account list, the selected account and the VPN
 * status, and runs account selection. Assigning any input fires inputsChanged, which rewires
 * change signals to recompute. Recompute rebuilds every card and emits changed. Selection awaits
 * the connection controller's disconnect when one is set, then passes the id on, with the
 * selecting flag blocking reentry.
 */
#include "desktop/desktop_accounts/desktop_accounts_state.hpp"

#include <QDateTime>

#include "core/accounts/account_texts.hpp"
#include "desktop/desktop_home/account_view.hpp"

namespace zelmor {

DesktopAccountsState::DesktopAccountsState(QObject* parent) : QObject(parent) {
  // The inputs are MEMBER properties, so this connection is what refreshes the wiring and the
  // cards after QML assigns one.
  connect(this, &DesktopAccountsState::inputsChanged, this, &DesktopAccountsState::rewire);
}

void DesktopAccountsState::setFilter(const QString& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  recompute();
}

void DesktopAccountsState::rewire() {
  // Old connections go first so that a replaced input stops triggering recompute.
  for (const auto& wire : wires_) disconnect(wire);
  wires_.clear();
  if (accounts_)
    wires_ << connect(accounts_, &AsyncStateHolder::stateChanged, this,
                      &DesktopAccountsState::recompute);
  if (selectedAccount_)
    wires_ << connect(selectedAccount_, &SelectedAccount::changed, this,
                      &DesktopAccountsState::recompute);
  if (vpnStatus_)
    wires_ << connect(vpnStatus_, &VpnStatus::changed, this, &DesktopAccountsState::recompute);
  recompute();
}

void DesktopAccountsState::recompute() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString selectedId = selectedAccount_ ? selectedAccount_->accountIdText() : QString();
  const bool connected = vpnStatus_ && vpnStatus_->phaseText() == QLatin1String("connected");
  cards_.clear();
  if (accounts_ && accounts_->state().value) {
    for (const Account& account : accounts_->state().value->items()) {
      // An empty filter keeps every account; otherwise only accounts whose billing-mode key equals
      // the filter.
      if (!filter_.isEmpty() && billingModeKey(account.billingMode) != filter_) continue;
      QVariantMap card = accountView(account, now);
      // An empty selected id marks no card, even for an account whose id is empty.
      const bool isSelected = !selectedId.isEmpty() && account.id == selectedId;
      card.insert("selected", isSelected);
      card.insert("connected", isSelected && connected);
      cards_.append(card);
    }
  }
  emit changed();
}

void DesktopAccountsState::select(const QString& accountId) {
  if (selecting_) return;
  if (accounts_ && accounts_->state().value) {
    for (const Account& account : accounts_->state().value->items()) {
      // Only a listed account with canConnect false is refused; an id missing from the list still
      // proceeds.
      if (account.id == accountId && !account.canConnect) return;
    }
  }
  runSelect(accountId);
}

QCoro::Task<> DesktopAccountsState::runSelect(QString accountId) {
  QPointer<DesktopAccountsState> self(this);
  selecting_ = true;
  emit changed();
  try {
    if (connection_) {
      co_await connection_->disconnect();
      if (self && connection_ && connection_->failed())
        std::rethrow_exception(connection_->error());
    }
    if (self) {
      if (selection_) selection_->select(accountId);
      emit selected();
    }
  } catch (...) {
    if (self) emit failed(QVariant::fromValue(std::current_exception()));
  }
  // If the object was destroyed during the await, its fields must not be touched.
  if (!self) co_return;
  selecting_ = false;
  emit changed();
}

}  // namespace zelmor
