#include "core/actions/deep_link_handler.hpp"

#include "core/actions/deep_link.hpp"
#include "core/auth/auth_controller.hpp"

namespace zelmor {

DeepLinkHandler::DeepLinkHandler(std::optional<QUrl> callback, QPointer<AuthController> auth,
                                 Actions actions, QObject* parent)
    : QObject(parent), callback_(std::move(callback)), auth_(auth), actions_(std::move(actions)) {}

QCoro::Task<> DeepLinkHandler::handleLink(QUrl link) {
  if (!actions_.mounted() || handlingLink_ || !callback_) co_return;
  const DeepLink kind = classifyDeepLink(link, *callback_);
  if (const auto* pair = std::get_if<PairCodeLink>(&kind)) {
    actions_.setPendingPairCode(pair->code);
    actions_.replaceRoute(QStringLiteral("/bot"));
    co_return;
  }
  if (const auto* signIn = std::get_if<SignInCallbackLink>(&kind)) {
    co_await handleSignIn(signIn->link);
  }
}

QCoro::Task<> DeepLinkHandler::handleSignIn(QUrl link) {
  QPointer<DeepLinkHandler> self(this);
  handlingLink_ = true;
  bool failed = false;
  try {
    if (auth_) co_await auth_->firstLoad();
    if (!self) co_return;
    if (!actions_.mounted() || !auth_) {
      handlingLink_ = false;
      co_return;
    }
    co_await auth_->callback(link);
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (actions_.mounted()) {
    const bool toLogin = failed || !auth_ || auth_->failed();
    actions_.replaceRoute(toLogin ? QStringLiteral("/login") : QStringLiteral("/bot"));
  }
  handlingLink_ = false;
}

}  // namespace zelmor
