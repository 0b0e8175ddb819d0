/*
 * Routes an incoming link by its classification: a pairing code goes straight to the app's action,
 * and a sign-in callback is run through the AuthController after its first load. While
 * handlingLink_ is set, every other link is dropped.
 */
#include "core/actions/deep_link_handler.hpp"

#include "core/actions/deep_link.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/diagnostics/log.hpp"

namespace zelmor {

DeepLinkHandler::DeepLinkHandler(std::optional<QUrl> callback, QPointer<AuthController> auth,
                                 Actions actions, QObject* parent)
    : QObject(parent), callback_(std::move(callback)), auth_(auth), actions_(std::move(actions)) {}

QCoro::Task<> DeepLinkHandler::handleLink(QUrl link) {
  // Links that arrive during a sign-in, after the root is gone, or without a callback address are
  // dropped, not queued.
  if (!actions_.mounted() || handlingLink_ || !callback_) co_return;
  const DeepLink kind = classifyDeepLink(link, *callback_);
  if (const auto* pair = std::get_if<PairCodeLink>(&kind)) {
    qCInfo(logLinks) << "Pairing link received";
    actions_.pairCodeArrived(pair->code);
    co_return;
  }
  if (const auto* signIn = std::get_if<SignInCallbackLink>(&kind)) {
    qCInfo(logLinks) << "Sign-in callback received";
    co_await handleSignIn(signIn->link);
    co_return;
  }
  qCInfo(logLinks) << "A link that is neither a sign-in callback nor a pairing link was ignored";
}

QCoro::Task<> DeepLinkHandler::handleSignIn(QUrl link) {
  QPointer<DeepLinkHandler> self(this);
  handlingLink_ = true;
  bool failed = false;
  try {
    if (auth_) co_await auth_->firstLoad();
    // The handler or the root may be gone after any await. The flag is reset only when the handler
    // still exists.
    if (!self) co_return;
    if (!actions_.mounted() || !auth_) {
      handlingLink_ = false;
      co_return;
    }
    co_await auth_->callback(link);
  } catch (...) {
    qCWarning(logAuth).noquote() << "Sign-in callback failed:"
                                 << failureForLog(std::current_exception());
    failed = true;
  }
  if (!self) co_return;
  if (actions_.mounted()) {
    // Counts as signed in only with no exception, a live controller and no failure reported by it.
    actions_.signInFinished(!failed && auth_ && !auth_->failed());
  }
  handlingLink_ = false;
}

}  // namespace zelmor
