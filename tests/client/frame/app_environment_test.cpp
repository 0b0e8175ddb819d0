/*
 * Tests AppEnvironment::parse against a table of build defines. Each case copies one valid set and
 * changes a single field, then expects either acceptance or a FormatError with an exact message.
 * Further tests cover how the parsed result treats an unparsable callback, how it splits the
 * allowed host list, and how it derives its secret and config namespaces, including from the
 * defines this build was compiled with.
 */
#include "app/config/app_environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor {
namespace {

// The baseline that every case starts from; ThisBuildsDefinesAreValid shows that the compiled-in
// defines parse to these same values.
EnvironmentDefines valid() {
  return {QStringLiteral("staging"), QStringLiteral("https://app.halzelmor.com/api/app/v1/"),
          QStringLiteral("https://app.halzelmor.com/auth/callback"), QStringLiteral("halzelmorbot"),
          QStringLiteral("app.halzelmor.com,t.me")};
}

struct Case {
  const char* name;
  EnvironmentDefines defines;
  std::optional<std::string> error;  // nullopt: accepted
};

// Copies the baseline and applies one edit, so a case differs only where its lambda says.
EnvironmentDefines with(auto change) {
  EnvironmentDefines d = valid();
  change(d);
  return d;
}

// Notable rows in the table: ":443" written out is accepted but ":8443" is not, and even an empty
// query "?" is rejected. A callback that does not parse at all is accepted and left absent, but
// outside production only; in production it is an error. Bot names pass at 32 characters and fail
// at 4 or 33, with a dash, or with a trailing line feed. When both the name and the base are
// wrong, the name error is the one reported.
class AppEnvironmentParse : public ::testing::TestWithParam<Case> {};

TEST_P(AppEnvironmentParse, AcceptsOrRejectsWithItsMessage) {
  const Case& c = GetParam();
  // An error case fails if parse returns. Only FormatError is caught, so any other exception type
  // also fails, and the message must match exactly.
  if (c.error) {
    try {
      AppEnvironment::parse(c.defines);
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()), *c.error);
    }
  } else {
    EXPECT_NO_THROW(AppEnvironment::parse(c.defines));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AppEnvironmentParse, ::testing::Values(
  Case{"this_build", valid(), std::nullopt},
  Case{"development", with([](auto& d) { d.name = "development"; }), std::nullopt},
  Case{"production", with([](auto& d) { d.name = "production"; }), std::nullopt},
  Case{"unknown_name", with([](auto& d) { d.name = "prod"; }), "Invalid environment"},
  Case{"name_case_matters", with([](auto& d) { d.name = "Staging"; }), "Invalid environment"},
  Case{"empty_name", with([](auto& d) { d.name = ""; }), "Invalid environment"},
  Case{"standalone", with([](auto& d) { d.name = "standalone"; }),
       "Standalone builds do not configure a backend"},
  Case{"explicit_443", with([](auto& d) { d.apiBase = "https://app.halzelmor.com:443/api/app/v1/"; }), std::nullopt},
  Case{"other_port", with([](auto& d) { d.apiBase = "https://app.halzelmor.com:8443/api/app/v1/"; }), "Invalid native API base"},
  Case{"http", with([](auto& d) { d.apiBase = "http://app.halzelmor.com/api/app/v1/"; }), "Invalid native API base"},
  Case{"query", with([](auto& d) { d.apiBase = "https://app.halzelmor.com/api/app/v1/?a=1"; }), "Invalid native API base"},
  Case{"empty_query", with([](auto& d) { d.apiBase = "https://app.halzelmor.com/api/app/v1/?"; }), "Invalid native API base"},
  Case{"fragment", with([](auto& d) { d.apiBase = "https://app.halzelmor.com/api/app/v1/#x"; }), "Invalid native API base"},
  Case{"user_info", with([](auto& d) { d.apiBase = "https://u:p@app.halzelmor.com/api/app/v1/"; }), "Invalid native API base"},
  Case{"no_trailing_slash", with([](auto& d) { d.apiBase = "https://app.halzelmor.com/api/app/v1"; }), "Invalid native API base"},
  Case{"other_path", with([](auto& d) { d.apiBase = "https://app.halzelmor.com/api/app/v2/"; }), "Invalid native API base"},
  Case{"no_host", with([](auto& d) { d.apiBase = "https:///api/app/v1/"; }), "Invalid native API base"},
  Case{"empty_base", with([](auto& d) { d.apiBase = ""; }), "Invalid native API base"},
  Case{"callback_query", with([](auto& d) { d.authCallback = "https://app.halzelmor.com/auth/callback?x=1"; }), "Invalid auth callback"},
  Case{"callback_fragment", with([](auto& d) { d.authCallback = "https://app.halzelmor.com/auth/callback#f"; }), "Invalid auth callback"},
  Case{"callback_port", with([](auto& d) { d.authCallback = "https://app.halzelmor.com:444/auth/callback"; }), "Invalid auth callback"},
  Case{"callback_path", with([](auto& d) { d.authCallback = "https://app.halzelmor.com/auth/other"; }), "Invalid auth callback"},
  Case{"callback_http", with([](auto& d) { d.authCallback = "http://app.halzelmor.com/auth/callback"; }), "Invalid auth callback"},
  Case{"callback_unparsable", with([](auto& d) { d.authCallback = "https://bad host/auth/callback"; }), std::nullopt},
  Case{"bot_short", with([](auto& d) { d.botUsername = "abcd"; }), "Invalid bot"},
  Case{"bot_long", with([](auto& d) { d.botUsername = QString(33, QLatin1Char('a')); }), "Invalid bot"},
  Case{"bot_32", with([](auto& d) { d.botUsername = QString(32, QLatin1Char('a')); }), std::nullopt},
  Case{"bot_dash", with([](auto& d) { d.botUsername = "halzelmor-bot"; }), "Invalid bot"},
  Case{"bot_line_feed", with([](auto& d) { d.botUsername = "halzelmorbot\n"; }), "Invalid bot"},
  Case{"production_without_callback", with([](auto& d) { d.name = "production"; d.authCallback = "%%"; }),
       "Production callback and bot are required"},
  Case{"order_name_before_base", with([](auto& d) { d.name = "x"; d.apiBase = ""; }), "Invalid environment"}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(AppEnvironment, UnparsableCallbackLeavesItAbsent) {
  auto d = valid();
  d.authCallback = QStringLiteral("https://bad host/auth/callback");
  // An unparsable callback is dropped rather than rejected.
  EXPECT_FALSE(AppEnvironment::parse(d).authCallback.has_value());
}

TEST(AppEnvironment, HostsAreSplitWithoutTrimmingOrCaseChange) {
  auto d = valid();
  // Empty entries, including the trailing one, are dropped. Case and the leading space of " x.org"
  // are kept as written.
  d.allowedHosts = QStringLiteral("app.halzelmor.com,,T.me, x.org,");
  const auto env = AppEnvironment::parse(d);
  EXPECT_EQ(env.allowedHosts, (QSet<QString>{QStringLiteral("app.halzelmor.com"),
                                             QStringLiteral("T.me"), QStringLiteral(" x.org")}));
}

TEST(AppEnvironment, ThisBuildsDefinesAreValid) {
  // Parses the defines compiled into this build rather than a hand-made set.
  const auto env = AppEnvironment::fromDefines();
  EXPECT_EQ(env.name, AppEnvironmentName::staging);
  EXPECT_EQ(env.apiBase->toString(), QStringLiteral("https://app.halzelmor.com/api/app/v1/"));
  EXPECT_EQ(env.botUsername, QStringLiteral("halzelmorbot"));
  // The secret namespace joins the name and the host. The config namespace joins the name and the
  // scheme-plus-host origin.
  EXPECT_EQ(env.secretNamespace(), QStringLiteral("staging:app.halzelmor.com"));
  EXPECT_EQ(env.configNamespace(), QStringLiteral("staging:https://app.halzelmor.com"));
}

TEST(AppEnvironment, ConfigNamespaceDropsTheDefaultPort) {
  auto d = valid();
  d.apiBase = QStringLiteral("https://app.halzelmor.com:443/api/app/v1/");
  // The explicit default port is dropped, so both spellings of the base share one config
  // namespace.
  EXPECT_EQ(AppEnvironment::parse(d).configNamespace(),
            QStringLiteral("staging:https://app.halzelmor.com"));
}

}  // namespace
}  // namespace zelmor
