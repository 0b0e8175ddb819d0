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
//
// `screen` is the state of the screen that asked: when it is gone by the time the request
// arrives, the user has left, so nothing opens and the flow completes quietly.
QCoro::Task<> openBotSignIn(QPointer<QObject> screen, QPointer<AuthController> auth,
                            QPointer<ExternalLinks> links);

}  // namespace zelmor
