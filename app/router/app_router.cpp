/*
 * Maps in-app locations to screens and keeps a navigation stack of location strings. resolve
 * rejects anything with a scheme, a host or a relative path, then tries the route table in order
 * and adds route-specific parameters. An unmatched location still yields the error screen, with
 * found false. go, push and pop edit the stack, then emit locationChanged and navigated with the
 * resolved target.
 */
#include "app/router/app_router.hpp"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <array>

namespace zelmor {
namespace {

struct Route {
  const char* path;  // a trailing ":id" segment takes any one non-empty segment
  const char* screen;
  bool instant;
};

// Rail destinations switch instantly; the rest use the default page transition.
constexpr std::array<Route, 13> kRoutes{{
    {"/", "DesktopHome", true},
    {"/servers", "ServersPage", true},
    {"/accounts", "DesktopAccounts", true},
    {"/accounts/:id", "AccountDetailsPage", false},
    {"/more", "SettingsPage", true},
    {"/login", "LoginPage", false},
    {"/products", "ProductsPage", false},
    {"/notifications", "InboxScreen", false},
    {"/smart", "SmartConnectPage", false},
    {"/support", "InformationPage", false},
    {"/privacy", "InformationPage", false},
    {"/bot", "BotPage", false},
    {"/subscriptions", "SubscriptionsPage", false},
}};

constexpr const char* kErrorScreen = "RouteErrorPage";

// Splits "/a/b" into {"a", "b"}; "/" gives {} and "/a/" gives {"a", ""} so that a trailing
// slash never matches a route without one.
QStringList segments(const QString& path) {
  if (path == QLatin1String("/")) return {};
  return path.mid(1).split(QLatin1Char('/'));
}

bool matches(const Route& route, const QStringList& parts, QVariantMap& params) {
  const QStringList pattern = segments(QString::fromLatin1(route.path));
  // Segment counts must agree first, so "/accounts/7/x" never matches "/accounts/:id".
  if (pattern.size() != parts.size()) return false;
  QVariantMap found;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i].startsWith(QLatin1Char(':'))) {
      if (parts[i].isEmpty()) return false;
      // The key is the pattern text after ':' and the value is percent-decoded, so
      // "/accounts/a%20b" gives id "a b".
      found.insert(pattern[i].mid(1), QUrl::fromPercentEncoding(parts[i].toUtf8()));
    } else if (pattern[i] != parts[i]) {
      return false;
    }
  }
  // Parameters are written only after the whole pattern matched, so a partial match leaves params
  // untouched.
  params.insert(found);
  return true;
}

}  // namespace

QVariantMap RouteMatch::toVariant() const {
  return QVariantMap{{QStringLiteral("path"), path},
                     {QStringLiteral("screen"), screen},
                     {QStringLiteral("params"), params},
                     {QStringLiteral("instant"), instant},
                     {QStringLiteral("found"), found}};
}

RouteMatch AppRouter::resolve(const QString& location) {
  const QUrl url(location, QUrl::StrictMode);
  RouteMatch match;
  // The path is kept even for rejected locations.
  match.path = url.path(QUrl::FullyEncoded);
  match.screen = QString::fromLatin1(kErrorScreen);
  // Only app-internal locations: no scheme, no host, an absolute path.
  if (!url.isValid() || !url.scheme().isEmpty() || !url.host().isEmpty() ||
      !match.path.startsWith(QLatin1Char('/'))) {
    return match;
  }
  const QStringList parts = segments(match.path);
  // The first matching route wins.
  for (const Route& route : kRoutes) {
    QVariantMap params;
    if (!matches(route, parts, params)) continue;
    const QString path = QString::fromLatin1(route.path);
    if (path == QLatin1String("/servers")) {
      const QString category =
          QUrlQuery(url).queryItemValue(QStringLiteral("category"), QUrl::FullyDecoded);
      params.insert(QStringLiteral("category"),
                    category.isEmpty() ? QStringLiteral("all") : category);
    } else if (path == QLatin1String("/support") || path == QLatin1String("/privacy")) {
      // Both routes share InformationPage, and form, "support" or "privacy", tells them apart.
      params.insert(QStringLiteral("form"), path.mid(1));
    }
    match.screen = QString::fromLatin1(route.screen);
    match.params = params;
    match.instant = route.instant;
    match.found = true;
    return match;
  }
  return match;
}

AppRouter::AppRouter(QObject* parent)
    : QObject(parent), stack_{QString::fromLatin1(kInitialLocation)} {}

QString AppRouter::path() const {
  return resolve(location()).path;
}

QVariantList AppRouter::pages() const {
  QVariantList out;
  for (const QString& location : stack_) out.append(resolve(location).toVariant());
  return out;
}

void AppRouter::go(const QString& location) {
  // The whole stack becomes one entry, so a following pop returns false.
  stack_.assign(1, location);
  emit locationChanged();
  emit navigated(resolve(location).toVariant(), Mode::Replace);
}

void AppRouter::push(const QString& location) {
  stack_.push_back(location);
  emit locationChanged();
  emit navigated(resolve(location).toVariant(), Mode::Push);
}

bool AppRouter::pop() {
  // The bottom entry is kept, so the stack never empties.
  if (stack_.size() < 2) return false;
  stack_.pop_back();
  emit locationChanged();
  // navigated carries the location now on top, not the one removed.
  emit navigated(resolve(location()).toVariant(), Mode::Pop);
  return true;
}

}  // namespace zelmor
