/*
 * Keeps the signed-in user as the holder's state: build restores a session, or settles on no user
 * without an API base, and callback and pair run their repository call through the holder's
 * generation-guarded load, so a newer operation supersedes an older one. Sign-in and logout first
 * clear bot subscriptions when someone is signed in. firstLoad waits on stateChanged until build
 * has finished.
 */
#include "core/auth/auth_controller.hpp"

#include "core/async/next_emission.hpp"

namespace zelmor {

using UserState = std::optional<AppUser>;

AuthController::AuthController(std::shared_ptr<AuthRepository> repository, bool hasApiBase,
                               QObject* parent)
    : AsyncHolder<UserState>(parent), repository_(std::move(repository)), hasApiBase_(hasApiBase) {}

QCoro::Task<> AuthController::build() {
  QPointer<AuthController> self(this);
  if (!hasApiBase_) {
    setState(AsyncState<UserState>::ready(std::nullopt));
  } else {
    std::function<QCoro::Task<UserState>()> loader = [repository = repository_] {
      return repository->restore();
    };
    co_await load(loader);
  }
  // load may have awaited past this controller's destruction; built_ must not be touched then.
  if (!self) co_return;
  built_ = true;
  // built_ changes after load's last emission, so this emission lets firstLoad check its condition
  // again.
  emit stateChanged();
}

void AuthController::reload() {
  build();
}

QCoro::Task<> AuthController::firstLoad() {
  QPointer<AuthController> self(this);
  // stateChanged also fires when a load starts, so the condition is checked again after every
  // emission.
  while (self && (!built_ || loading())) {
    NextEmission<AsyncStateHolder> changed(this, &AsyncStateHolder::stateChanged);
    co_await changed.wait();
  }
}

QCoro::Task<QUrl> AuthController::login() {
  return repository_->begin();
}

QCoro::Task<> AuthController::clearBotSubscriptionsIfSignedIn() {
  if (signedIn() && hooks_.clearBotSubscriptions) co_await hooks_.clearBotSubscriptions();
}

QCoro::Task<> AuthController::callback(QUrl link) {
  co_await clearBotSubscriptionsIfSignedIn();
  std::function<QCoro::Task<UserState>()> loader = [repository = repository_,
                                                    link]() -> QCoro::Task<UserState> {
    AppUser user = co_await repository->exchange(link);
    co_return UserState(user);
  };
  co_await load(loader);
}

QCoro::Task<> AuthController::pair(QString code) {
  co_await clearBotSubscriptionsIfSignedIn();
  std::function<QCoro::Task<UserState>()> loader = [repository = repository_,
                                                    code]() -> QCoro::Task<UserState> {
    AppUser user = co_await repository->redeemPairCode(code);
    co_return UserState(user);
  };
  co_await load(loader);
}

QCoro::Task<> AuthController::logout() {
  QPointer<AuthController> self(this);
  co_await clearBotSubscriptionsIfSignedIn();
  // Each failure is caught so that the later steps still run: the repository logout and clearing
  // the user happen even when the VPN disconnect fails.
  std::exception_ptr disconnectFailure;
  if (hooks_.disconnectVpn) {
    try {
      co_await hooks_.disconnectVpn();
    } catch (...) {
      disconnectFailure = std::current_exception();
    }
  }
  std::exception_ptr logoutFailure;
  try {
    co_await repository_->logout();
  } catch (...) {
    logoutFailure = std::current_exception();
  }
  if (self) {
    // Makes a running restore, callback or pair stale, so it cannot put a user back after logout.
    abandonLoads();
    setState(AsyncState<UserState>::ready(std::nullopt));
  }
  // When both steps fail, only the VPN failure reaches the caller.
  if (disconnectFailure) std::rethrow_exception(disconnectFailure);
  if (logoutFailure) std::rethrow_exception(logoutFailure);
}

}  // namespace zelmor
