/*
 * Checks that RouteTable::resolve maps each app location, including its query or a percent-encoded
 * segment, to a QML page URL, a rail flag and at most one page property. Near-miss, foreign and
 * malformed locations must fall through to the error page. It also drives Navigation, built with
 * RouteTable::isRailDestination as its rail test, through push, pop, go and back, checking depth,
 * location and the arguments of the navigated signal.
 */
#include "app/router/route_table.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/navigation/navigation.hpp"

namespace zelmor {
namespace {

// One expected resolution. rail says whether the path is a top-level rail destination, and resolve
// and isRailDestination must agree on it.
struct RouteCase {
  const char* location;
  const char* url;
  bool rail;
  const char* property;  // name=value of the one expected page property, or nullptr
};

TEST(RouteTable, ResolvesEveryPathOfTheTable) {
  // "/servers?category=" with an empty value falls back to "all", the same as no query at all.
  // "a%20b" must arrive decoded as "a b". "/more" and "/settings" share one page, but only "/more"
  // is a rail destination.
  const RouteCase cases[] = {
      {"/", "qrc:/qt/qml/Zelmor/DesktopHome.qml", true, nullptr},
      {"/servers", "qrc:/qt/qml/Zelmor/Servers/ServersPage.qml", true, "category=all"},
      {"/servers?category=gaming", "qrc:/qt/qml/Zelmor/Servers/ServersPage.qml", true,
       "category=gaming"},
      {"/servers?category=", "qrc:/qt/qml/Zelmor/Servers/ServersPage.qml", true, "category=all"},
      {"/accounts", "qrc:/qt/qml/Zelmor/DesktopAccounts.qml", true, nullptr},
      {"/accounts/acc-42", "qrc:/qt/qml/Zelmor/Accounts/AccountDetailsPage.qml", false,
       "accountId=acc-42"},
      {"/accounts/a%20b", "qrc:/qt/qml/Zelmor/Accounts/AccountDetailsPage.qml", false,
       "accountId=a b"},
      {"/more", "qrc:/qt/qml/Zelmor/Settings/SettingsPage.qml", true, nullptr},
      // Where an in-app action's "/settings" leads: the settings page, stacked.
      {"/settings", "qrc:/qt/qml/Zelmor/Settings/SettingsPage.qml", false, nullptr},
      {"/licenses", "qrc:/qt/qml/Zelmor/Settings/LicensesPage.qml", false, nullptr},
      {"/login", "qrc:/qt/qml/Zelmor/Auth/LoginPage.qml", false, nullptr},
      {"/products", "qrc:/qt/qml/Zelmor/Purchase/ProductsPage.qml", false, nullptr},
      {"/notifications", "qrc:/qt/qml/Zelmor/Notifications/InboxScreen.qml", false, nullptr},
      {"/smart", "qrc:/qt/qml/Zelmor/SmartConnect/SmartConnectPage.qml", false, nullptr},
      {"/support", "qrc:/qt/qml/Zelmor/Settings/InformationPage.qml", false, "form=support"},
      {"/privacy", "qrc:/qt/qml/Zelmor/Settings/InformationPage.qml", false, "form=privacy"},
      {"/bot", "qrc:/qt/qml/Zelmor/Bot/BotPage.qml", false, nullptr},
      {"/subscriptions", "qrc:/qt/qml/Zelmor/Subscriptions/SubscriptionsPage.qml", false, nullptr},
  };
  for (const auto& c : cases) {
    const RouteMatch m = RouteTable::resolve(QString::fromUtf8(c.location));
    EXPECT_TRUE(m.found) << c.location;
    EXPECT_EQ(m.url().toString(), QString::fromLatin1(c.url)) << c.location;
    EXPECT_EQ(m.rail, c.rail) << c.location;
    // isRailDestination gets m.path, the location without its query, so "/servers?category=gaming"
    // has to give the path "/servers".
    EXPECT_EQ(RouteTable::isRailDestination(m.path), c.rail) << c.location;
    if (c.property) {
      // The expected pair is written as "name=value". Exactly one property must be present, and
      // its string value must match.
      const QStringList kv = QString::fromUtf8(c.property).split(QLatin1Char('='));
      EXPECT_EQ(m.properties.size(), 1) << c.location;
      EXPECT_EQ(m.properties.value(kv[0]).toString(), kv[1]) << c.location;
    } else {
      EXPECT_TRUE(m.properties.isEmpty()) << c.location;
    }
  }
}

TEST(RouteTable, UnknownLocationsResolveToTheErrorPage) {
  // Matching is exact and case-sensitive. The list covers a near-miss spelling, trailing slashes,
  // an extra segment, empty and relative locations, scheme-relative and absolute URLs on another
  // host, and an upper-cased path.
  const char* cases[] = {"/setting",  "/accounts/", "/accounts/a/b",   "/servers/",
                         "",          "servers",    "//evil.example/", "https://evil.example/",
                         "/ACCOUNTS", "/more/x"};
  for (const char* location : cases) {
    const RouteMatch m = RouteTable::resolve(QString::fromLatin1(location));
    EXPECT_FALSE(m.found) << location;
    // An unmatched location still yields a usable url(), pointing at RouteErrorPage.qml, so the
    // stack always has a page to show.
    EXPECT_EQ(m.url().toString(), QStringLiteral("qrc:/qt/qml/Zelmor/RouteErrorPage.qml"))
        << location;
  }
}

TEST(Navigation, ReplaceStackAndBack) {
  // A new Navigation starts at "/" with depth 1 and nothing to go back to.
  Navigation router(&RouteTable::isRailDestination);
  QSignalSpy navigated(&router, &Navigation::navigated);
  EXPECT_EQ(router.location(), QStringLiteral("/"));
  EXPECT_FALSE(router.canGoBack());
  router.push(QStringLiteral("/notifications"));
  router.push(QStringLiteral("/accounts/x"));
  // Depth 3 is "/" plus the two pushes. "/accounts/x" is not a rail destination.
  EXPECT_EQ(router.depth(), 3);
  EXPECT_EQ(router.path(), QStringLiteral("/accounts/x"));
  EXPECT_TRUE(router.pop());
  EXPECT_EQ(router.location(), QStringLiteral("/notifications"));
  // go replaces the whole stack, so depth drops to 1. location keeps the query, while path drops
  // it.
  router.go(QStringLiteral("/servers?category=gaming"));
  EXPECT_EQ(router.depth(), 1);
  EXPECT_EQ(router.path(), QStringLiteral("/servers"));
  // pop refuses on a single-entry stack. back refuses too, because "/servers" is a rail
  // destination.
  EXPECT_FALSE(router.pop()) << "the last page stays";
  EXPECT_FALSE(router.back()) << "a rail destination has nothing behind it";
  // There are four emissions: two pushes, one pop and one go. The refused pop and back emit
  // nothing. Argument 0 is the full location and argument 1 is the mode.
  ASSERT_EQ(navigated.size(), 4);
  EXPECT_EQ(navigated.at(2).at(1).value<Navigation::Mode>(), Navigation::Mode::Pop);
  EXPECT_EQ(navigated.at(3).at(0).toString(), QStringLiteral("/servers?category=gaming"));
}

// A page reached by replace that is not a rail destination (a failed sign-in lands on "/login")
// still has a way back: home.
TEST(Navigation, BackFromALonePageThatIsNoRailDestinationGoesHome) {
  // Compare with the rail case above. Here the lone page is not a rail destination, so back
  // replaces it with "/" and leaves depth at 1 instead of refusing.
  Navigation router(&RouteTable::isRailDestination);
  router.go(QStringLiteral("/login"));
  EXPECT_EQ(router.depth(), 1);
  EXPECT_TRUE(router.canGoBack());
  EXPECT_TRUE(router.back());
  EXPECT_EQ(router.location(), QStringLiteral("/"));
  EXPECT_FALSE(router.canGoBack());
}

}  // namespace
}  // namespace zelmor
