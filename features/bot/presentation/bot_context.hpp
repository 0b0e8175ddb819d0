#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>

#include "core/accounts/account_list.hpp"
#include "features/bot/domain/bot_imports.hpp"
#include "features/bot/presentation/account_prompts_state.hpp"

class QQmlEngine;
class QJSEngine;

namespace zelmor {

// What the bot screens read besides the app context: this feature's own holders, reached in QML as
// the singleton `Bot` of this module. The app builds the holders and installs this object
// (installSingleton) before any QML loads; each getter builds its holder on first use.
class BotContext : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Bot)
  QML_SINGLETON
  Q_PROPERTY(zelmor::BotImports* imports READ imports CONSTANT)
  // botAccountsProvider (the signed-in user's service accounts, a list of Account) and
  // linkedAccountIdsProvider, which the app owns.
  Q_PROPERTY(zelmor::AsyncStateHolder* accounts READ accounts CONSTANT)
  Q_PROPERTY(zelmor::LinkedAccountIds* linkedIds READ linkedIds CONSTANT)
  Q_PROPERTY(zelmor::AccountPromptsState* prompts READ prompts CONSTANT)

 public:
  struct Getters {
    std::function<BotImports*()> imports;
    std::function<AsyncHolder<QList<Account>>*()> accounts;
    std::function<LinkedAccountIds*()> linkedIds;
    std::function<AccountPromptsState*()> prompts;
  };

  explicit BotContext(Getters getters, QObject* parent = nullptr)
      : QObject(parent), getters_(std::move(getters)) {}

  // The QML singleton factory: hands out the object installed on that engine.
  static BotContext* create(QQmlEngine* qml, QJSEngine* js);

  // The bot-linked subscriptions and their refresh.
  BotImports* imports() const { return getters_.imports(); }
  AsyncStateHolder* accounts() const { return getters_.accounts(); }
  LinkedAccountIds* linkedIds() const { return getters_.linkedIds(); }
  // The welcome and new-account prompts.
  AccountPromptsState* prompts() const { return getters_.prompts(); }

 private:
  Getters getters_;
};

}  // namespace zelmor
