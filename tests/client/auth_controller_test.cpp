/*
 * Drives the auth controller against a scripted service, a memory secret store and a real session
 * store and repository. The checks cover the order of its two hooks and its signed-in state, not
 * the transport. The script answers redeem and refresh with a fresh token pair and user, and
 * answers logout with an empty object or, on request, a network failure. Every other call fails as
 * not found. Each test builds a fresh fixture, runs controller calls to completion on the event
 * loop, then inspects the posted paths, the recorded hook steps and the stored secrets.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/api/api_failure.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/errors/state_error.hpp"
#include "tests/client/api_test_support.hpp"
#include "tests/client/memory_secret_store.hpp"

namespace zelmor {
namespace {

// The service answers from a script here: the controller's rules are about ordering of the
// hooks and the state, not about the transport, which the repository tests cover.
class ScriptedAuthApi : public NativeApi {
 public:
  // The paths in the order they were posted, so tests can assert which service calls happened.
  QStringList posts;
  bool logoutFails = false;

  // Every GET fails as not found.
  QCoro::Task<QJsonObject> get(QString, bool, std::optional<ApiQuery>) override {
    throw ApiFailure(ApiFailureKind::notFound);
  }
  QCoro::Task<QJsonObject> post(QString path, QJsonObject, bool, std::optional<QString>) override {
    posts.append(path);
    if (path == "auth/logout") {
      if (logoutFails) throw ApiFailure(ApiFailureKind::network);
      co_return QJsonObject{};
    }
    if (path == "auth/pairing/redeem" || path == "auth/refresh") {
      // Expiries are relative to the current time, so the tokens are unexpired when read: access
      // in 600 seconds, refresh in 9 days.
      const QDateTime now = QDateTime::currentDateTimeUtc();
      co_return QJsonObject{{"access_token", "a"},
                            {"refresh_token", "r"},
                            {"session_id", "s"},
                            {"device_id", "d"},
                            {"access_expires_at", now.addSecs(600).toString(Qt::ISODate)},
                            {"refresh_expires_at", now.addDays(9).toString(Qt::ISODate)},
                            {"user", QJsonObject{{"id", "u1"}, {"first_name", "Sara"}}}};
    }
    throw ApiFailure(ApiFailureKind::notFound);
  }
};

using test::MemorySecretStore;

// Each fixture owns its own script, secrets and session, so every case starts with no stored
// refresh token and no hook steps.
struct ControllerFixture {
  std::shared_ptr<ScriptedAuthApi> api = std::make_shared<ScriptedAuthApi>();
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SessionStore> session =
      std::make_shared<SessionStore>(secrets, [] { return QDateTime::currentDateTimeUtc(); });
  std::shared_ptr<AuthRepository> repository = std::make_shared<AuthRepository>(
      api, session, secrets, std::make_shared<InstallationIdentity>(secrets),
      AuthSettings{QUrl("https://localhost/auth/callback"), "zelmorbot"},
      [] { return QDateTime::currentDateTimeUtc(); });
  AuthController controller{repository, true};
  QStringList steps;

  ControllerFixture() {
    // The first hook records that bot subscriptions were cleared. The second records a disconnect
    // and throws a StateError when disconnectFails is set.
    controller.setHooks(AuthController::Hooks{[this]() -> QCoro::Task<> {
                                                steps.append("clear bot subscriptions");
                                                co_return;
                                              },
                                              [this]() -> QCoro::Task<> {
                                                steps.append("disconnect");
                                                if (disconnectFails)
                                                  throw StateError("DESKTOP_HELPER_STOPPED");
                                                co_return;
                                              }});
  }
  // The hook reads this flag when it runs, so setting it after construction, as the logout cases
  // do, still takes effect.
  bool disconnectFails = false;
};

TEST(AuthController, BuildsFromTheStoredSessionOrNobody) {
  ControllerFixture signedOut;
  // With no stored refresh token, build posts nothing and leaves the controller signed out without
  // marking it failed.
  QCoro::waitFor(signedOut.controller.build());
  EXPECT_FALSE(signedOut.controller.signedIn());
  EXPECT_FALSE(signedOut.controller.failed());
  EXPECT_TRUE(signedOut.api->posts.isEmpty());

  ControllerFixture stored;
  // A stored refresh token makes build post a refresh, whose scripted user signs the controller
  // in.
  stored.secrets->values.insert("refresh_token", "old");
  QCoro::waitFor(stored.controller.build());
  EXPECT_TRUE(stored.controller.signedIn());
  EXPECT_EQ(stored.controller.firstName(), "Sara");
  EXPECT_EQ(stored.api->posts, QStringList{"auth/refresh"});
}

TEST(AuthController, PairingAsAnotherUserClearsTheBotSubscriptionsFirst) {
  ControllerFixture f;
  QCoro::waitFor(f.controller.build());
  QCoro::waitFor(f.controller.pair("ABCD-EFGH-JKMN"));
  EXPECT_TRUE(f.controller.signedIn());
  EXPECT_TRUE(f.steps.isEmpty());  // nobody was signed in before
  // The same code in lower case is accepted. Because someone is now signed in, the clear hook runs
  // once before pairing, even though the script returns the same user.
  QCoro::waitFor(f.controller.pair("abcd-efgh-jkmn"));
  EXPECT_EQ(f.steps, QStringList{"clear bot subscriptions"});
  // A code that differs only in its last character leaves the controller failed.
  QCoro::waitFor(f.controller.pair("ABCD-EFGH-JKMO"));
  EXPECT_TRUE(f.controller.failed());
}

TEST(AuthController, LogoutEndsSignedOutWhateverFails) {
  struct Case {
    const char* name;
    bool disconnectFails;
    bool logoutFails;
    bool expectStateError;  // the disconnect failure is the one passed on
    bool expectApiFailure;
  };
  // When both steps fail, the disconnect's StateError is the one passed on and no ApiFailure
  // surfaces.
  const Case cases[] = {
      {"clean", false, false, false, false},
      {"disconnect fails", true, false, true, false},
      {"service fails", false, true, false, true},
      {"both fail", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFixture f;
    f.disconnectFails = c.disconnectFails;
    f.api->logoutFails = c.logoutFails;
    QCoro::waitFor(f.controller.build());
    QCoro::waitFor(f.controller.pair("ABCD-EFGH-JKMN"));
    ASSERT_TRUE(f.controller.signedIn());
    // outcomeOf keeps the thrown exception, so the state can still be checked after a failed
    // logout.
    const auto outcome = test::outcomeOf(f.controller.logout());
    EXPECT_EQ(outcome.errorAs<StateError>().has_value(), c.expectStateError);
    EXPECT_EQ(outcome.errorAs<ApiFailure>().has_value(), c.expectApiFailure);
    // In every case both hooks run in this order, the logout is still posted and the refresh token
    // is removed, so neither failure leaves the user signed in.
    EXPECT_EQ(f.steps, (QStringList{"clear bot subscriptions", "disconnect"}));
    EXPECT_TRUE(f.api->posts.contains("auth/logout"));
    EXPECT_FALSE(f.controller.signedIn());
    EXPECT_FALSE(f.secrets->values.contains("refresh_token"));
  }
}

}  // namespace
}  // namespace zelmor
