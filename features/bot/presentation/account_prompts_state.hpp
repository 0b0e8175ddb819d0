#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"
#include "core/accounts/account_list.hpp"
#include "core/actions/pending_pair_code.hpp"
#include "core/settings/preferences_store.hpp"

namespace zelmor {

// The two prompts over whatever screen is open: the welcome on a fresh installation, decided once
// per installation, and the dialog when the service lists accounts this user has not been shown.
// The state decides; the shell's AccountPrompts shows the dialogs and reports when they close.
class AccountPromptsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool prompting READ prompting NOTIFY promptingChanged)

 public:
  static constexpr const char* kOnboardingKey = "zelmor.onboarding.v1";
  static QString seenAccountsKey(const QString& userId);

  struct Dependencies {
    std::shared_ptr<PreferencesStore> preferences;
    UserHolder* user = nullptr;
    LocalSubscriptionsHolder* localSubscriptions = nullptr;
    PendingPairCode* pendingCode = nullptr;
    AsyncHolder<QList<Account>>* botAccounts = nullptr;
    LinkedAccountIds* linkedIds = nullptr;
    // The path of the screen that is open ("/bot", ...).
    std::function<QString()> currentPath;
    bool apiConfigured = false;
    // accountPromptsEnabledProvider.
    bool enabled = true;
    UtcClock utcNow;
  };

  explicit AccountPromptsState(Dependencies deps, QObject* parent = nullptr);

  bool prompting() const { return prompting_; }

  // After the shell's first frame: decides the welcome, then follows the service's account lists.
  Q_INVOKABLE void start();
  // The dialog that was shown is gone.
  Q_INVOKABLE void promptClosed();
  // "Choose accounts" opens the bot screen only for the user the dialog was about.
  Q_INVOKABLE bool sameUserAsPrompt() const;

 signals:
  void promptingChanged();
  // Show the welcome; `apiConfigured` picks its text and whether it offers the bot.
  void welcomeRequested(bool apiConfigured);
  // Show the new-account dialog with up to three titles.
  void newAccountsFound(const QStringList& titles);

 private:
  QCoro::Task<> runWelcome();
  QCoro::Task<> runNewAccounts(QList<Account> delivered);
  void accountsDelivered();
  void setPrompting(bool prompting);
  std::optional<QString> userId() const;

  Dependencies deps_;
  bool started_ = false;
  bool prompting_ = false;
  std::optional<QString> promptUser_;
};

}  // namespace zelmor
