#pragma once

#include <optional>

#include "core/accounts/account_list.hpp"
#include "core/accounts/server.hpp"

namespace zelmor {

// serversProvider: the servers of the selected account, made from its stored subscription's
// nodes, scoped to the account's id. Recomputed when the selected account's id changes, when a
// subscription list changes and on reload(); a failure stays until one of those.
class ServersProvider : public AsyncHolder<ScopedList<Server>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
 public:
  ServersProvider(SelectedAccount* selected, LocalSubscriptionsHolder* local,
                  BotSubscriptionsHolder* bot, QObject* parent = nullptr);
  void reload() override;

 private:
  SelectedAccount* selected_;
  LocalSubscriptionsHolder* local_;
  BotSubscriptionsHolder* bot_;
};

// serverSelectionProvider: the server the user (or the connection controller) chose, in memory
// only; back to none whenever the selected account's id changes.
class ServerSelectionController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
 public:
  explicit ServerSelectionController(SelectedAccount* selected, QObject* parent = nullptr);

  const std::optional<QString>& chosenId() const { return chosen_; }
  void set(std::optional<QString> id);
  Q_INVOKABLE void choose(const QString& id) { set(id); }

 signals:
  void changed();

 private:
  std::optional<QString> chosen_;
};

// selectedServerProvider: the server of the next connection: the chosen one when it is listed
// and enabled (no fallback when it is not), else the first enabled one without a choice. A list
// scoped to another account gives none.
class SelectedServer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(QString serverId READ serverIdText NOTIFY changed)
 public:
  SelectedServer(ServersProvider* servers, ServerSelectionController* selection,
                 SelectedAccount* account, QObject* parent = nullptr);

  std::optional<Server> server() const;
  QString serverIdText() const;

 signals:
  void changed();

 private:
  ServersProvider* servers_;
  ServerSelectionController* selection_;
  SelectedAccount* account_;
};

}  // namespace zelmor
