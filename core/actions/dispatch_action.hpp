#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/actions/app_action.hpp"

namespace zelmor {

// What carrying out an action may do in the app. The app wires the router, the link policy,
// the confirmation dialog, the system's link launcher and the checkout; tests fake any of them.
struct ActionContext {
  // Stacks a location on the current one, or replaces the current one.
  std::function<void(const QString&)> push;
  std::function<void(const QString&)> go;
  // Starts a renewal checkout for the account (no product); fails as the checkout fails.
  std::function<QCoro::Task<>(QString accountId)> renew;
  // The link policy's verdict on a web link.
  std::function<bool(const QUrl&)> isExternal;
  // Asks the user whether to open a link on `host`; true only for an explicit yes.
  std::function<QCoro::Task<bool>(QString host)> confirm;
  // Opens a link with the system; false when it could not.
  std::function<bool(const QUrl&)> open;
  // The current time (UTC).
  std::function<QDateTime()> now;
};

// The locations that an "OPEN_INTERNAL_ROUTE" action may stack; any other route does nothing.
bool isActionRoute(const QString& route);

// Carries out `action`. Fails with FormatError "Expired action" once its end has come,
// "Unsafe link" for a web link that does not parse or that the link policy refuses (before any
// dialog), the field readers' "Invalid response" and "Invalid identifier" for a missing or
// malformed payload member, "Launch failed" when the system cannot open a confirmed link, and
// with whatever the checkout raises.
QCoro::Task<> dispatchAction(ActionContext context, AppAction action);

}  // namespace zelmor
