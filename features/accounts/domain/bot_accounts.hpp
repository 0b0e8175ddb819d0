#pragma once

#include <QList>

#include <memory>
#include <optional>

#include "core/accounts/account.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/auth/auth_records.hpp"
#include "features/accounts/data/account_repository.hpp"

namespace zelmor {

// botAccountsProvider: the signed-in user's service accounts, offered for linking on the bot
// screen; empty, without any request, while nobody is signed in. Rebuilt when the user changes.
class BotAccounts : public AsyncHolder<QList<Account>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")

 public:
  using UserHolder = AsyncHolder<std::optional<AppUser>>;

  BotAccounts(UserHolder* user, std::shared_ptr<AccountRepository> repository,
              QObject* parent = nullptr);

  void reload() override;

 private:
  UserHolder* user_;
  std::shared_ptr<AccountRepository> repository_;
  std::optional<QString> builtFor_;
};

}  // namespace zelmor
