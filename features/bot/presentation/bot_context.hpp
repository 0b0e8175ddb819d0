#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>

#include "core/accounts/account.hpp"
#include "features/bot/domain/bot_imports.hpp"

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

 public:
  struct Getters {
    std::function<BotImports*()> imports;
    // botAccountsProvider and linkedAccountIdsProvider, offered for linking on the bot screen.
    std::function<AsyncHolder<QList<Account>>*()> accounts;
    std::function<AsyncHolder<QSet<QString>>*()> linkedIds;
  };

  explicit BotContext(Getters getters, QObject* parent = nullptr)
      : QObject(parent), getters_(std::move(getters)) {}

  // The QML singleton factory: hands out the object installed on that engine.
  static BotContext* create(QQmlEngine* qml, QJSEngine* js);

  // The bot-linked subscriptions and their refresh.
  BotImports* imports() const { return getters_.imports(); }
  AsyncHolder<QList<Account>>* accounts() const {
    return getters_.accounts ? getters_.accounts() : nullptr;
  }
  AsyncHolder<QSet<QString>>* linkedIds() const {
    return getters_.linkedIds ? getters_.linkedIds() : nullptr;
  }

 private:
  Getters getters_;
};

}  // namespace zelmor
