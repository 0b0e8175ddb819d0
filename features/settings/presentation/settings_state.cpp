/*
 * Tracks the settings page's sign-out: signOut starts the coroutine, which raises signingOut,
 * awaits the auth holder's logout and, if that throws, logs the failure and asks the feedback
 * holder for the generic error.
 */
#include "features/settings/presentation/settings_state.hpp"

#include "core/diagnostics/log.hpp"

namespace zelmor {

SettingsState::SettingsState(QObject* parent) : QObject(parent) {}

void SettingsState::setAuth(AuthController* auth) {
  if (auth_ == auth) return;
  auth_ = auth;
  emit inputsChanged();
}

void SettingsState::setFeedback(Feedback* feedback) {
  if (feedback_ == feedback) return;
  feedback_ = feedback;
  emit inputsChanged();
}

void SettingsState::setSigningOut(bool value) {
  if (signingOut_ == value) return;
  signingOut_ = value;
  emit signingOutChanged();
}

void SettingsState::signOut() {
  if (signingOut_ || !auth_) return;
  runSignOut();
}

QCoro::Task<> SettingsState::runSignOut() {
  // Captured before the await because the page, and this object with it, may be destroyed while
  // logout runs; `self` lets the tail skip touching it.
  QPointer<SettingsState> self(this);
  QPointer<AuthController> auth = auth_;
  setSigningOut(true);
  bool failed = false;
  try {
    co_await auth->logout();
  } catch (...) {
    failed = true;
    qCWarning(logAuth).noquote() << "Sign-out failed:" << failureForLog(std::current_exception());
  }
  if (!self) co_return;
  setSigningOut(false);
  // The generic text on purpose: the local session is gone whatever the service said.
  if (failed && feedback_) feedback_->showSafeError();
}

}  // namespace zelmor
