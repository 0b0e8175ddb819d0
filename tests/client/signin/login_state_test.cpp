#include "features/auth/presentation/login_state.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "coro_test_support.hpp"
#include "signin_fixture.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// The login screen's state over the real auth controller; the service and the system's link
// launcher are scripted.
struct LoginWorld : test::SignInWorld {
  LoginState login;
  LoginWorld() {
    login.setAuth(&auth);
    login.setLinks(&links);
    login.setRouter(&router);
    login.setFeedback(&feedback);
    test::run(auth.build());
    router.go(QStringLiteral("/login"));
  }

  void waitUntilIdle() {
    for (int i = 0; i < 100 && login.busy(); ++i) test::spin(10);
    ASSERT_FALSE(login.busy());
  }

  QString genericFailure() const {
    const TextPair generic = Feedback::genericFailure();
    return locale.persian() ? generic.persian : generic.english;
  }
};

TEST(LoginState, ASecondPressWhileStartingCreatesNoSecondRequest) {
  LoginWorld w;
  w.api->delay = 50ms;
  EXPECT_FALSE(w.login.busy());
  w.login.start();
  EXPECT_TRUE(w.login.starting());
  EXPECT_TRUE(w.login.busy());
  w.login.start();
  w.waitUntilIdle();
  EXPECT_EQ(w.postsTo("auth/requests"), 1);
  ASSERT_EQ(w.opened.size(), 1);
  EXPECT_EQ(w.opened.front().host(), QStringLiteral("t.me"));
  EXPECT_TRUE(w.login.launched());
  EXPECT_FALSE(w.login.starting());
  // Once the link is open the button works again and makes a new request.
  w.login.start();
  w.waitUntilIdle();
  EXPECT_EQ(w.postsTo("auth/requests"), 2);
}

TEST(LoginState, StartingEndsWithTheHintOrTheGenericFailure) {
  struct Case {
    const char* name;
    bool launcherSucceeds;
    std::optional<ApiFailureKind> serviceFailure;
    bool launcherAsked;
    bool hint;
  };
  const Case cases[] = {
      {"link opened", true, std::nullopt, true, true},
      {"no handler for the bot link", false, std::nullopt, true, false},
      {"service unreachable", true, ApiFailureKind::network, false, false},
      {"sign-in not offered", true, ApiFailureKind::unavailable, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginWorld w;
    w.launcherSucceeds = c.launcherSucceeds;
    if (c.serviceFailure) w.api->failures.insert("auth/requests", *c.serviceFailure);
    w.login.start();
    w.waitUntilIdle();
    EXPECT_EQ(!w.opened.isEmpty(), c.launcherAsked);
    EXPECT_EQ(w.login.launched(), c.hint);
    if (c.hint) {
      EXPECT_EQ(w.feedback.serial(), 0);
    } else {
      EXPECT_GT(w.feedback.serial(), 0);
      // The generic text, never the failure's own.
      EXPECT_EQ(w.feedback.message(), w.genericFailure());
      EXPECT_FALSE(w.feedback.success());
    }
    // Creating or opening the request is not a failed sign-in: no error line.
    EXPECT_FALSE(w.login.failed());
  }
}

TEST(LoginState, ASignInWhileShownGoesHomeOnce) {
  LoginWorld w;
  QSignalSpy navigations(&w.router, &Navigation::navigated);
  w.api->delay = 20ms;
  auto pairing = w.auth.pair(QStringLiteral("ABCD-EFGH-JKMN"));
  // While the sign-in completes the screen is busy and stays.
  EXPECT_TRUE(w.login.busy());
  EXPECT_EQ(w.router.location(), QStringLiteral("/login"));
  test::run(std::move(pairing));
  EXPECT_EQ(w.router.location(), QStringLiteral("/"));
  EXPECT_EQ(navigations.size(), 1);
  // Later changes of the signed-in state (here a restore) do not navigate again.
  test::run(w.auth.build());
  EXPECT_TRUE(w.auth.signedIn());
  EXPECT_EQ(navigations.size(), 1);
}

TEST(LoginState, AUserSignedInBeforeTheScreenOpenedStaysUntilTheStateChanges) {
  test::SignInWorld w;
  test::run(w.auth.build());
  test::run(w.auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
  ASSERT_TRUE(w.auth.signedIn());
  w.router.go(QStringLiteral("/login"));

  LoginState login;
  login.setAuth(&w.auth);
  login.setLinks(&w.links);
  login.setRouter(&w.router);
  login.setFeedback(&w.feedback);
  test::spin(20);
  EXPECT_EQ(w.router.location(), QStringLiteral("/login"));

  test::run(w.auth.build());
  EXPECT_EQ(w.router.location(), QStringLiteral("/"));
}

TEST(LoginState, AFailedSignInShowsTheErrorLineAndFreesTheButton) {
  LoginWorld w;
  w.api->failures.insert("auth/pairing/redeem", ApiFailureKind::unauthorized);
  test::run(w.auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
  EXPECT_TRUE(w.login.failed());
  EXPECT_FALSE(w.login.busy());
  EXPECT_EQ(w.router.location(), QStringLiteral("/login"));
  // A new attempt that succeeds clears the line and leaves the screen.
  w.api->failures.clear();
  test::run(w.auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
  EXPECT_FALSE(w.login.failed());
  EXPECT_EQ(w.router.location(), QStringLiteral("/"));
}

TEST(LoginState, TheScreenClosedWhileStartingIsLeftAlone) {
  test::SignInWorld w;
  test::run(w.auth.build());
  w.api->delay = 30ms;
  auto login = std::make_unique<LoginState>();
  login->setAuth(&w.auth);
  login->setLinks(&w.links);
  login->setFeedback(&w.feedback);
  login->start();
  login.reset();
  test::spin(80);
  // The request finished after the screen was gone: nothing was opened or reported.
  EXPECT_EQ(w.postsTo("auth/requests"), 1);
  EXPECT_TRUE(w.opened.isEmpty());
  EXPECT_EQ(w.feedback.serial(), 0);
}

}  // namespace
}  // namespace zelmor
