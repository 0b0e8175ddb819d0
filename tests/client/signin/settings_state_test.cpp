#include "features/settings/presentation/settings_state.hpp"

#include <gtest/gtest.h>

#include "coro_test_support.hpp"
#include "signin_fixture.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// Sign-out from the settings page over the real auth controller; the service is scripted.
struct SettingsWorld : test::SignInWorld {
  SettingsState settings;
  SettingsWorld() {
    settings.setAuth(&auth);
    settings.setFeedback(&feedback);
    test::run(auth.build());
    test::run(auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
  }
  void waitUntilDone() {
    for (int i = 0; i < 200 && settings.signingOut(); ++i) test::spin(10);
    ASSERT_FALSE(settings.signingOut());
  }
};

TEST(SettingsState, SignOutEndsSignedOutAndReportsOnlyAFailureGenerically) {
  struct Case {
    const char* name;
    std::optional<ApiFailureKind> serviceFailure;
    bool message;
  };
  const Case cases[] = {
      {"service answers", std::nullopt, false},
      {"service unreachable", ApiFailureKind::network, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWorld w;
    ASSERT_TRUE(w.auth.signedIn());
    w.api->delay = 30ms;
    if (c.serviceFailure) w.api->failures.insert("auth/logout", *c.serviceFailure);
    w.settings.signOut();
    EXPECT_TRUE(w.settings.signingOut());
    // A second press while signing out sends nothing more.
    w.settings.signOut();
    w.waitUntilDone();
    EXPECT_EQ(w.postsTo("auth/logout"), 1);
    // The local session is gone either way.
    EXPECT_FALSE(w.auth.signedIn());
    EXPECT_EQ(w.feedback.serial() > 0, c.message);
    if (c.message) {
      EXPECT_EQ(w.feedback.message(), tr(w.locale.language(), Feedback::genericFailure()));
      EXPECT_FALSE(w.feedback.success());
    }
  }
}

}  // namespace
}  // namespace zelmor
