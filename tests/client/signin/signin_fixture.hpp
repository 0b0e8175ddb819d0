/*
 * Provides a scripted service and the real sign-in objects built over it for the sign-in screen
 * tests. ScriptedSignInApi records every post, can delay it, then either throws a scripted failure
 * or returns a canned answer for the request, redeem, refresh and logout paths. SignInWorld wires
 * the session store, repository and auth controller over that service and an in-memory secret
 * store. It also provides a recording link launcher and a locale and feedback pair backed by a
 * preferences file in a temporary directory. Members initialise in declaration order, so dir
 * exists before the preferences path is built and locale exists before feedback.
 */
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotimer.h>

#include "core/actions/external_links.hpp"
#include "core/actions/link_policy.hpp"
#include "core/api/api_failure.hpp"
#include "core/api/native_api.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/auth/auth_repository.hpp"
#include "core/auth/session_store.hpp"
#include "core/device/installation_identity.hpp"
#include "core/navigation/navigation.hpp"
#include "core/settings/app_preferences.hpp"
#include "core/settings/locale_controller.hpp"
#include "core/settings/settings_preferences_store.hpp"
#include "core/storage/secret_store.hpp"
#include "core/widgets/feedback.hpp"
#include "tests/client/memory_secret_store.hpp"

namespace zelmor::test {

// The same name goes into the repository settings, the link policy and the scripted bot_url, so
// all three agree.
inline constexpr char kBotUsername[] = "halzelmorbot";

// The service as the sign-in screens meet it, answering from a script. Each answer can be held
// back for a while, so a test can act while a request is still under way.
class ScriptedSignInApi : public NativeApi {
 public:
  // posts and bodies are appended together before any delay or failure, so their indexes match and
  // a failed or still-pending request is already counted.
  QStringList posts;
  QList<QJsonObject> bodies;
  std::chrono::milliseconds delay{0};
  // Failures by path; a path without one answers as the service would.
  QMap<QString, ApiFailureKind> failures;

  // get always throws notFound; the sign-in flows under test use only post.
  QCoro::Task<QJsonObject> get(QString, bool, std::optional<ApiQuery>) override {
    throw ApiFailure(ApiFailureKind::notFound);
  }

  QCoro::Task<QJsonObject> post(QString path, QJsonObject body, bool,
                                std::optional<QString>) override {
    posts.append(path);
    bodies.append(body);
    if (delay.count() > 0) co_await QCoro::sleepFor(delay);
    // The failure is thrown after the delay, so a failing request keeps its caller busy just as
    // long as a succeeding one.
    if (failures.contains(path)) throw ApiFailure(failures.value(path));
    // Expiry times are taken from the current time: 300 s for a request, 600 s for access and 9
    // days for refresh, so no answer is already expired.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (path == "auth/requests") {
      co_return QJsonObject{
          {"request_id", "req-1"},
          {"bot_url", QStringLiteral("https://t.me/%1?start=app_login_0123456789abcdefghijKLMN")
                          .arg(QLatin1String(kBotUsername))},
          {"expires_at", now.addSecs(300).toString(Qt::ISODate)}};
    }
    // A refresh is answered exactly like a redeem, so a build() after pairing restores a signed-in
    // session.
    if (path == "auth/pairing/redeem" || path == "auth/refresh") {
      co_return QJsonObject{{"access_token", "a"},
                            {"refresh_token", "r"},
                            {"session_id", "s"},
                            {"device_id", "d"},
                            {"access_expires_at", now.addSecs(600).toString(Qt::ISODate)},
                            {"refresh_expires_at", now.addDays(9).toString(Qt::ISODate)},
                            {"user", QJsonObject{{"id", "u1"}, {"first_name", "Sara"}}}};
    }
    if (path == "auth/logout") co_return QJsonObject{};
    // Any other path fails with notFound.
    throw ApiFailure(ApiFailureKind::notFound);
  }
};

// The real sign-in pieces over a scripted service, a recording link launcher and real stores
// in a throwaway directory.
struct SignInWorld {
  QTemporaryDir dir;
  std::shared_ptr<ScriptedSignInApi> api = std::make_shared<ScriptedSignInApi>();
  // One secret store is shared by the session store, the installation identity and the repository.
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SessionStore> session =
      std::make_shared<SessionStore>(secrets, [] { return QDateTime::currentDateTimeUtc(); });
  std::shared_ptr<AuthRepository> repository = std::make_shared<AuthRepository>(
      api, session, secrets, std::make_shared<InstallationIdentity>(secrets),
      AuthSettings{QUrl("https://localhost/auth/callback"), QString::fromLatin1(kBotUsername)},
      [] { return QDateTime::currentDateTimeUtc(); });
  AuthController auth{repository, true};

  // What the system's link launcher was asked to open, and whether it manages to.
  QList<QUrl> opened;
  // Read at launch time, so a test may change it after the world is built.
  bool launcherSucceeds = true;
  ExternalLinks links{LinkPolicy(QString::fromLatin1(kBotUsername), {QStringLiteral("t.me")}),
                      [this](const QUrl& link) {
                        // Records each URL handed to the launcher before reporting
                        // launcherSucceeds.
                        opened.append(link);
                        return launcherSucceeds;
                      }};

  Navigation router;
  LocaleController locale{std::make_shared<AppPreferences>(
      std::make_shared<SettingsPreferencesStore>(dir.path() + "/preferences.ini"))};
  // The specific-error translator always returns "specific", so tests can tell it apart from the
  // generic failure text.
  Feedback feedback{locale, [](const std::exception_ptr&) {
                      return TextPair{QStringLiteral("specific"), QStringLiteral("specific")};
                    }};

  // Counts the posts whose path equals path exactly.
  int postsTo(const QString& path) const { return int(api->posts.count(path)); }
};

}  // namespace zelmor::test
