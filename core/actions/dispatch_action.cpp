/*
 * Carries out one AppAction through an ActionContext's callbacks. Most types push or go to a fixed
 * route, renewal awaits the context's checkout, and web links are checked, confirmed and then
 * opened. Failures are thrown as FormatError, while a declined link or an unlisted route ends
 * quietly.
 */
#include "core/actions/dispatch_action.hpp"

#include <array>

#include "core/api/json_fields.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {
namespace {

// These are the only routes OPEN_INTERNAL_ROUTE may push; they are compared exactly, so
// "/accounts/1" or "/settings?x" is refused.
constexpr std::array kActionRoutes{"/",         "/accounts", "/servers",       "/more",
                                   "/products", "/support",  "/notifications", "/settings"};
constexpr std::array kServerCategories{"gaming", "streaming", "favorites"};

QString accountIdOf(const AppAction& action) {
  // The payload's account_id, passed through pathId before it is joined into a route.
  return pathId(stringField(action.payload(), u"account_id"));
}

}  // namespace

bool isActionRoute(const QString& route) {
  for (const char* allowed : kActionRoutes) {
    if (route == QLatin1String(allowed)) return true;
  }
  return false;
}

QCoro::Task<> dispatchAction(ActionContext context, AppAction action) {
  // An action shown a while ago may have run out since it was read.
  if (!(context.now() < action.endsAt())) throw FormatError("Expired action");

  switch (action.type()) {
    case AppActionType::openAccount:
      context.push(QStringLiteral("/accounts/") + accountIdOf(action));
      co_return;
    case AppActionType::openRenew: {
      const QString accountId = accountIdOf(action);
      // Without a renewal callback the action fails rather than doing nothing.
      if (!context.renew) throw FormatError("Checkout unavailable");
      co_await context.renew(accountId);
      co_return;
    }
    case AppActionType::openPurchase:
      context.push(QStringLiteral("/products"));
      co_return;
    case AppActionType::openServers: {
      const QJsonValue category = action.payload().value(u"category");
      for (const char* known : kServerCategories) {
        if (category.isString() && category.toString() == QLatin1String(known)) {
          // Only a known category becomes a query; anything else, including a non-string, opens
          // the plain servers screen.
          context.go(QStringLiteral("/servers?category=") + QLatin1String(known));
          co_return;
        }
      }
      context.go(QStringLiteral("/servers"));
      co_return;
    }
    case AppActionType::openNotification:
      context.push(QStringLiteral("/notifications"));
      co_return;
    case AppActionType::openSupport:
      context.push(QStringLiteral("/support"));
      co_return;
    case AppActionType::openInternalRoute: {
      const QJsonValue route = action.payload().value(u"route");
      // An unlisted route is ignored without an error.
      if (route.isString() && isActionRoute(route.toString())) context.push(route.toString());
      co_return;
    }
    case AppActionType::openTelegram:
    case AppActionType::openExternalUrl: {
      const QUrl link(stringField(action.payload(), u"url"), QUrl::StrictMode);
      // The link must parse in strict mode and pass the context's external check before the user
      // is asked; only its host is shown.
      if (!link.isValid() || !context.isExternal(link)) throw FormatError("Unsafe link");
      // Awaited into a local: GCC 12 mishandles temporaries inside a co_await expression.
      const QString host = link.host();
      const bool confirmed = co_await context.confirm(host);
      if (!confirmed) co_return;
      if (!context.open(link)) throw FormatError("Launch failed");
      co_return;
    }
  }
}

}  // namespace zelmor
