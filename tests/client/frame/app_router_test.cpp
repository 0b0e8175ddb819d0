/*
 * Checks AppRouter's route table and its navigation stack. The static resolve turns a location
 * string into a RouteMatch that carries found, screen, instant and params. Anything outside the
 * table yields found false and the RouteErrorPage screen. A router instance starts at "/", and
 * push, pop and go change its stack. The test expects each change to emit navigated with the new
 * match and a Mode.
 */
#include "app/router/app_router.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelmor {
namespace {

// One table row: the location passed to resolve, plus the screen, instant flag and single
// parameter the match must carry. A null param means params must be empty.
struct RouteCase {
  const char* location;
  const char* screen;
  bool instant;
  const char* param;  // name=value of the one expected parameter, or nullptr
};

TEST(AppRouter, ResolvesEveryPathOfTheTable) {
  // The rows expect an absent or empty category to become "all", and a percent-encoded id to
  // arrive decoded, so "a%20b" gives "a b".
  const RouteCase cases[] = {
      {"/", "DesktopHome", true, nullptr},
      {"/servers", "ServersPage", true, "category=all"},
      {"/servers?category=gaming", "ServersPage", true, "category=gaming"},
      {"/servers?category=", "ServersPage", true, "category=all"},
      {"/accounts", "DesktopAccounts", true, nullptr},
      {"/accounts/acc-42", "AccountDetailsPage", false, "id=acc-42"},
      {"/accounts/a%20b", "AccountDetailsPage", false, "id=a b"},
      {"/more", "SettingsPage", true, nullptr},
      {"/login", "LoginPage", false, nullptr},
      {"/products", "ProductsPage", false, nullptr},
      {"/notifications", "InboxScreen", false, nullptr},
      {"/smart", "SmartConnectPage", false, nullptr},
      {"/support", "InformationPage", false, "form=support"},
      {"/privacy", "InformationPage", false, "form=privacy"},
      {"/bot", "BotPage", false, nullptr},
      {"/subscriptions", "SubscriptionsPage", false, nullptr},
  };
  for (const auto& c : cases) {
    const RouteMatch m = AppRouter::resolve(QString::fromUtf8(c.location));
    EXPECT_TRUE(m.found) << c.location;
    EXPECT_EQ(m.screen, QString::fromLatin1(c.screen)) << c.location;
    EXPECT_EQ(m.instant, c.instant) << c.location;
    if (c.param) {
      // Splitting "category=gaming" on '=' gives the key and the expected value. No row holds a
      // second '=', so kv always has exactly two entries.
      const QStringList kv = QString::fromUtf8(c.param).split(QLatin1Char('='));
      EXPECT_EQ(m.params.value(kv[0]).toString(), kv[1]) << c.location;
    } else {
      EXPECT_TRUE(m.params.isEmpty()) << c.location;
    }
  }
}

TEST(AppRouter, UnknownLocationsResolveToTheErrorPage) {
  // Matching is expected to be exact and case-sensitive. Trailing slashes, extra segments, a
  // missing leading slash, upper case and locations that carry a host all miss the table.
  const char* cases[] = {"/settings", "/accounts/", "/accounts/a/b",   "/servers/",
                         "",          "servers",    "//evil.example/", "https://evil.example/",
                         "/ACCOUNTS", "/more/x"};
  for (const char* location : cases) {
    const RouteMatch m = AppRouter::resolve(QString::fromLatin1(location));
    EXPECT_FALSE(m.found) << location;
    EXPECT_EQ(m.screen, QStringLiteral("RouteErrorPage")) << location;
  }
}

TEST(AppRouter, ReplaceStackAndBack) {
  AppRouter router;
  QSignalSpy navigated(&router, &AppRouter::navigated);
  EXPECT_EQ(router.location(), QStringLiteral("/"));
  router.push(QStringLiteral("/notifications"));
  router.push(QStringLiteral("/accounts/x"));
  // The starting "/" counts as one entry, so two pushes make a depth of three.
  EXPECT_EQ(router.depth(), 3);
  EXPECT_EQ(router.path(), QStringLiteral("/accounts/x"));
  EXPECT_TRUE(router.pop());
  EXPECT_EQ(router.location(), QStringLiteral("/notifications"));
  // go replaces the whole stack, so depth drops to one. path drops the query that location keeps.
  router.go(QStringLiteral("/servers?category=gaming"));
  EXPECT_EQ(router.depth(), 1);
  EXPECT_EQ(router.path(), QStringLiteral("/servers"));
  EXPECT_FALSE(router.pop()) << "the last page stays";
  // Four signals: two pushes, the pop and the go. The refused pop on the last page emitted
  // nothing. Index 2 is the pop, whose second argument is the Mode. The go's first argument is the
  // match as a map.
  ASSERT_EQ(navigated.size(), 4);
  EXPECT_EQ(navigated.at(2).at(1).value<AppRouter::Mode>(), AppRouter::Mode::Pop);
  EXPECT_EQ(navigated.at(3).at(0).toMap().value(QStringLiteral("screen")).toString(),
            QStringLiteral("ServersPage"));
}

}  // namespace
}  // namespace zelmor
