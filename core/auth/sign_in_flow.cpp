/*
 * Runs the start of a bot sign-in as one coroutine that checks its guarded pointers again after
 * the wait for the request.
 */
#include "core/auth/sign_in_flow.hpp"

#include <QUrl>

#include "core/actions/external_links.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

QCoro::Task<> openBotSignIn(QPointer<QObject> screen, QPointer<AuthController> auth,
                            QPointer<ExternalLinks> links) {
  try {
    if (!auth || !links) throw FormatError("Sign-in unavailable");
    const QUrl link = co_await auth->login();
    if (!screen) {
      qCInfo(logAuth) << "Sign-in request left unopened: its screen has closed";
      co_return;
    }
    // Checked again because the link object may have gone while login was awaited.
    if (!links) throw FormatError("Sign-in unavailable");
    if (!links->openBotLink(link)) throw FormatError("Launch failed");
    qCInfo(logAuth) << "Sign-in request opened in the bot";
  } catch (...) {
    qCWarning(logAuth).noquote() << "Sign-in could not start:"
                                 << failureForLog(std::current_exception());
    throw;
  }
}

}  // namespace zelmor
