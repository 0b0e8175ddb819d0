#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace zelmor {

class AuthController;
class ExternalLinks;

// The one way a screen starts a sign-in through the bot: asks the service for a sign-in request
// and opens its bot link through the link policy. Completes once the bot is open; otherwise
// throws the failure (FormatError "Launch failed" when the link could not be opened, "Sign-in
// unavailable" when a piece is missing) after logging it. The sign-in itself completes later,
// when the bot sends the user back with the callback link.
QCoro::Task<> openBotSignIn(QPointer<AuthController> auth, QPointer<ExternalLinks> links);

}  // namespace zelmor
