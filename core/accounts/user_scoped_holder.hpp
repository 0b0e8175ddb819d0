#pragma once

#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

#include "core/accounts/account_list.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/async/settled_value.hpp"
#include "core/auth/auth_records.hpp"

namespace zelmor {

// A holder of the signed-in user's data from the service: an empty value, without a request,
// while nobody is signed in, else what `fetch` gives; loaded again whenever the signed-in user
// changes, so one user's data never stays on screen for another.
template <typename T>
class UserScopedHolder : public AsyncHolder<T> {
 public:
  using Fetch = std::function<QCoro::Task<T>()>;

  UserScopedHolder(UserHolder* user, Fetch fetch, QObject* parent = nullptr)
      : AsyncHolder<T>(parent), user_(user), fetch_(std::move(fetch)) {
    QObject::connect(user_, &AsyncStateHolder::stateChanged, this, [this] {
      if (user_->state().loading || signedInUserId(*user_) == builtFor_) return;
      this->reload();
    });
  }

 protected:
  // Holders implement reload() with this, out of line: load() instantiated in a header would
  // be compiled into every file that includes it (and trips GCC's subobject-linkage check).
  void reloadForUser() {
    builtFor_ = signedInUserId(*user_);
    this->load([user = QPointer<UserHolder>(user_), fetch = fetch_]() -> QCoro::Task<T> {
      const std::optional<AppUser> signedIn = co_await settledValue(user.data());
      if (!signedIn) co_return T{};
      co_return co_await fetch();
    });
  }

 private:
  UserHolder* user_;
  Fetch fetch_;
  std::optional<QString> builtFor_;
};

}  // namespace zelmor
