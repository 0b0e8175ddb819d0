/*
 * ServersProvider turns the selected account's stored local or bot subscription into a server list
 * scoped to that account's id. ServerSelectionController keeps the chosen server id in memory and
 * clears it when the account id changes. SelectedServer keeps no state of its own: it re-emits
 * changed for any of its three inputs and recomputes the server on each read.
 */
#include "core/accounts/server_list.hpp"

#include <QPointer>

#include "core/async/settled_value.hpp"

namespace zelmor {
namespace {

// A null subscription still yields an empty list scoped to accountId, so readers can tell it
// belongs to this account and not to an earlier one.
ScopedList<Server> serversOf(const LocalSubscription* subscription, const QString& accountId) {
  QList<Server> servers;
  if (subscription) {
    for (const SubscriptionNode& node : subscription->nodes) servers.append(node.server());
  }
  return ScopedList<Server>::scoped(servers, accountId);
}

}  // namespace

ServersProvider::ServersProvider(SelectedAccount* selected, LocalSubscriptionsHolder* local,
                                 BotSubscriptionsHolder* bot, QObject* parent)
    : AsyncHolder(parent), selected_(selected), local_(local), bot_(bot) {
  connect(selected_, &SelectedAccount::idChanged, this, &ServersProvider::reload);
  // Only a settled list counts as a change; its reload states would just restart this one.
  for (AsyncStateHolder* input :
       {static_cast<AsyncStateHolder*>(local_), static_cast<AsyncStateHolder*>(bot_)}) {
    connect(input, &AsyncStateHolder::stateChanged, this, [this, input] {
      if (!input->loading()) reload();
    });
  }
}

void ServersProvider::reload() {
  const std::optional<Account> account = selected_->account();
  // With no account selected, the value becomes an empty, unscoped list at once, after
  // abandonLoads().
  if (!account) {
    abandonLoads();
    setState(AsyncState<ScopedList<Server>>::ready(ScopedList<Server>::plain({})));
    return;
  }
  // The account is copied into the task and the holders are held through QPointer because the task
  // runs after this call returns; each branch awaits the holder's settled list before searching
  // it.
  load([account = *account, local = QPointer<LocalSubscriptionsHolder>(local_),
        bot = QPointer<BotSubscriptionsHolder>(bot_)]() -> QCoro::Task<ScopedList<Server>> {
    if (account.isLocalSubscription) {
      const QList<LocalSubscription> list = co_await settledValue(local.data());
      for (const LocalSubscription& s : list) {
        if (s.id == account.id) co_return serversOf(&s, account.id);
      }
    } else if (account.isBotSubscription) {
      const QList<BotSubscription> list = co_await settledValue(bot.data());
      for (const BotSubscription& item : list) {
        if (item.subscription.id == account.id) co_return serversOf(&item.subscription, account.id);
      }
    }
    // An account that is neither kind, or whose id is not in its list, gets an empty list scoped
    // to its id.
    co_return serversOf(nullptr, account.id);
  });
}

ServerSelectionController::ServerSelectionController(SelectedAccount* selected, QObject* parent)
    : QObject(parent) {
  connect(selected, &SelectedAccount::idChanged, this, [this] { set(std::nullopt); });
}

void ServerSelectionController::set(std::optional<QString> id) {
  // Setting the same id again emits nothing.
  if (chosen_ == id) return;
  chosen_ = std::move(id);
  emit changed();
}

SelectedServer::SelectedServer(ServersProvider* servers, ServerSelectionController* selection,
                               SelectedAccount* account, QObject* parent)
    : QObject(parent), servers_(servers), selection_(selection), account_(account) {
  connect(servers_, &AsyncStateHolder::stateChanged, this, &SelectedServer::changed);
  connect(selection_, &ServerSelectionController::changed, this, &SelectedServer::changed);
  connect(account_, &SelectedAccount::changed, this, &SelectedServer::changed);
}

std::optional<Server> SelectedServer::server() const {
  const auto& state = servers_->state();
  if (state.hasError() || !state.value) return std::nullopt;
  const ScopedList<Server>& list = *state.value;
  // A list still held for the previous account is never used for this one.
  if (list.scopedToOther(account_->accountId())) return std::nullopt;
  const auto& chosen = selection_->chosenId();
  for (const Server& server : list) {
    // Example: with no choice and servers [A disabled, B enabled, C enabled], B is returned; with
    // C chosen but disabled, none is returned even though B is enabled.
    if (!chosen && server.enabled) return server;
    if (chosen && server.id == *chosen)
      return server.enabled ? std::optional(server) : std::nullopt;
  }
  return std::nullopt;
}

QString SelectedServer::serverIdText() const {
  const auto server = this->server();
  return server ? server->id : QString();
}

}  // namespace zelmor
