#include "features/bot/presentation/bot_page_state.hpp"

#include "core/auth/sign_in_flow.hpp"
#include "core/diagnostics/log.hpp"

namespace zelmor {
BotPageState::BotPageState(QObject* parent) : QObject(parent) {}

void BotPageState::setAuth(AuthController* auth) {
  if (auth_ == auth) return;
  QObject::disconnect(authConnection_);
  auth_ = auth;
  if (auth_) {
    authConnection_ = connect(auth_, &AsyncStateHolder::stateChanged, this, &BotPageState::changed);
  }
  emit inputsChanged();
  emit changed();
}

void BotPageState::setLinks(ExternalLinks* links) {
  if (links_ == links) return;
  links_ = links;
  emit inputsChanged();
}

// The screen takes a code that waits when it opens, and every code that arrives while it is
// open.
void BotPageState::setPendingCode(PendingPairCode* pending) {
  if (pendingCode_ == pending) return;
  QObject::disconnect(pendingConnection_);
  pendingCode_ = pending;
  if (pendingCode_) {
    if (auto waiting = pendingCode_->take(); waiting && !waiting->isEmpty()) {
      code_ = *waiting;
      codeCardShown_ = true;
      emit changed();
    }
    pendingConnection_ =
        connect(pendingCode_, &PendingPairCode::changed, this, &BotPageState::receivePendingCode);
  }
  emit inputsChanged();
}

void BotPageState::receivePendingCode() {
  if (!pendingCode_ || !pendingCode_->code()) return;
  const QString arrived = *pendingCode_->code();
  code_ = arrived;
  error_.clear();
  codeCardShown_ = true;
  emit changed();
  pendingCode_->clearIf(arrived);
}

void BotPageState::setApiConfigured(bool configured) {
  if (apiConfigured_ == configured) return;
  apiConfigured_ = configured;
  emit inputsChanged();
}

void BotPageState::setCode(const QString& code) {
  if (code_ == code) return;
  code_ = code;
  emit changed();
}

void BotPageState::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

void BotPageState::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  emit changed();
}

void BotPageState::toggleCodeCard() {
  if (busy_ || userLoading()) return;
  codeCardShown_ = !codeCardShown_;
  emit changed();
}

void BotPageState::openBot() {
  if (busy_ || !auth_ || !links_) return;
  runOpenBot();
}

bool BotPageState::canPair() const {
  return !busy_ && auth_ && !code_.trimmed().isEmpty();
}

void BotPageState::pair() {
  if (!canPair()) return;
  runPair(code_);
}

QCoro::Task<> BotPageState::runOpenBot() {
  QPointer<BotPageState> self(this);
  setBusy(true);
  setError({});
  bool opened = true;
  try {
    co_await openBotSignIn(this, auth_, links_);
  } catch (...) {
    // Any failure to get or open the link reads the same on this screen (the flow logs which).
    opened = false;
  }
  if (!self) co_return;
  if (opened) {
    botOpened_ = true;
  } else {
    setError(QStringLiteral("LAUNCH_FAILED"));
  }
  setBusy(false);
}

QCoro::Task<> BotPageState::runPair(QString code) {
  QPointer<BotPageState> self(this);
  QPointer<AuthController> auth = auth_;
  setBusy(true);
  setError({});
  bool failed = false;
  try {
    co_await auth->pair(code);
  } catch (...) {
    qCWarning(logAuth).noquote() << "Pairing failed:" << failureForLog(std::current_exception());
    failed = true;
  }
  if (!self) co_return;
  // The controller keeps the outcome as its state; a failure there is this action's failure.
  if (failed || !auth || auth->failed() || !auth->signedIn()) {
    setError(QStringLiteral("PAIR_FAILED"));
  } else {
    setCode({});
    emit paired();
  }
  setBusy(false);
}

}  // namespace zelmor
