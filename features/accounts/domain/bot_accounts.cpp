/*
 * Reloads the account list whenever the settled signed-in user differs from the user it was last
 * built for. With nobody signed in, the load yields an empty list and makes no request.
 */
#include "features/accounts/domain/bot_accounts.hpp"

#include <QPointer>

#include "core/accounts/account_list.hpp"
#include "core/async/settled_value.hpp"

namespace zelmor {

BotAccounts::BotAccounts(UserHolder* user, std::shared_ptr<AccountRepository> repository,
                         QObject* parent)
    : AsyncHolder(parent), user_(user), repository_(std::move(repository)) {
  connect(user_, &AsyncStateHolder::stateChanged, this, [this] {
    // Waits out loading states and ignores changes that leave the signed-in id the same as
    // builtFor_.
    if (user_->state().loading || signedInUserId(*user_) == builtFor_) return;
    reload();
  });
}

void BotAccounts::reload() {
  builtFor_ = signedInUserId(*user_);
  load([user = QPointer<UserHolder>(user_),
        repository = repository_]() -> QCoro::Task<QList<Account>> {
    const std::optional<AppUser> signedIn = co_await settledValue(user.data());
    if (!signedIn) co_return QList<Account>{};
    co_return co_await repository->list();
  });
}

}  // namespace zelmor
