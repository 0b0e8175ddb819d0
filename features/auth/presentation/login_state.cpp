#include "features/auth/presentation/login_state.hpp"

#include "core/auth/sign_in_flow.hpp"

namespace zelmor {

LoginState::LoginState(QObject* parent) : QObject(parent) {}

void LoginState::setAuth(AuthController* auth) {
  if (auth_ == auth) return;
  QObject::disconnect(authConnection_);
  auth_ = auth;
  if (auth_) {
    authConnection_ =
        connect(auth_, &AsyncStateHolder::stateChanged, this, &LoginState::onAuthChanged);
  }
  emit inputsChanged();
  emit changed();
}

void LoginState::setLinks(ExternalLinks* links) {
  if (links_ == links) return;
  links_ = links;
  emit inputsChanged();
}

void LoginState::setRouter(Navigation* router) {
  if (router_ == router) return;
  router_ = router;
  emit inputsChanged();
}

void LoginState::setFeedback(Feedback* feedback) {
  if (feedback_ == feedback) return;
  feedback_ = feedback;
  emit inputsChanged();
}

bool LoginState::busy() const {
  return starting_ || (auth_ && auth_->loading());
}

bool LoginState::failed() const {
  return auth_ && auth_->failed();
}

void LoginState::setStarting(bool starting) {
  if (starting_ == starting) return;
  starting_ = starting;
  emit changed();
}

void LoginState::start() {
  if (busy() || !auth_ || !links_) return;
  run();
}

// Only changes of the sign-in state move the screen: a user who was signed in already when the
// screen opened stays on it until the state changes again.
void LoginState::onAuthChanged() {
  emit changed();
  if (leftForHome_ || !auth_ || auth_->loading() || auth_->failed() || !auth_->signedIn()) return;
  leftForHome_ = true;
  if (router_) router_->go(QStringLiteral("/"));
}

QCoro::Task<> LoginState::run() {
  QPointer<LoginState> self(this);
  // Cleared on every way out, also when something unexpected is thrown through.
  struct ClearStarting {
    QPointer<LoginState> state;
    ~ClearStarting() {
      if (state) state->setStarting(false);
    }
  };
  setStarting(true);
  ClearStarting clear{self};
  bool failed = false;
  try {
    co_await openBotSignIn(this, auth_, links_);
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (failed) {
    // The generic text on purpose: which step failed means nothing to the user here.
    if (feedback_) feedback_->showSafeError();
    co_return;
  }
  launched_ = true;
  emit changed();
}

}  // namespace zelmor
