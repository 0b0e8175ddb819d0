#include "app/router/route_table.hpp"

#include <QStringList>
#include <QUrlQuery>

#include <optional>
#include <vector>

namespace zelmor {
namespace {

// Where a page property takes its value from.
struct PageProperty {
  enum class From { segment, query, fixed };
  From from;
  const char* property;
  const char* name;      // the ":name" segment or the query item; unused for fixed
  const char* fallback;  // the value when the query item is missing or empty, or the fixed one
};

PageProperty segment(const char* property, const char* name) {
  return {PageProperty::From::segment, property, name, ""};
}
PageProperty query(const char* property, const char* name, const char* fallback) {
  return {PageProperty::From::query, property, name, fallback};
}
PageProperty fixed(const char* property, const char* value) {
  return {PageProperty::From::fixed, property, "", value};
}

enum class Kind { rail, stacked };

struct Route {
  const char* path;  // a ":name" segment takes any one non-empty segment
  const char* module;
  const char* screen;
  Kind kind;
  std::vector<PageProperty> properties;
};

// Rail destinations switch instantly; the rest use the default page transition.
const std::vector<Route>& routes() {
  static const std::vector<Route> table{
      {"/", "Zelmor", "DesktopHome", Kind::rail, {}},
      {"/servers",
       "Zelmor.Servers",
       "ServersPage",
       Kind::rail,
       {query("category", "category", "all")}},
      {"/accounts", "Zelmor", "DesktopAccounts", Kind::rail, {}},
      {"/accounts/:id",
       "Zelmor.Accounts",
       "AccountDetailsPage",
       Kind::stacked,
       {segment("accountId", "id")}},
      {"/more", "Zelmor.Settings", "SettingsPage", Kind::rail, {}},
      // Where an in-app action's "/settings" leads: the same page, stacked.
      {"/settings", "Zelmor.Settings", "SettingsPage", Kind::stacked, {}},
      {"/licenses", "Zelmor.Settings", "LicensesPage", Kind::stacked, {}},
      {"/login", "Zelmor.Auth", "LoginPage", Kind::stacked, {}},
      {"/products", "Zelmor.Purchase", "ProductsPage", Kind::stacked, {}},
      {"/notifications", "Zelmor.Notifications", "InboxScreen", Kind::stacked, {}},
      {"/smart", "Zelmor.SmartConnect", "SmartConnectPage", Kind::stacked, {}},
      {"/support", "Zelmor.Settings", "InformationPage", Kind::stacked, {fixed("form", "support")}},
      {"/privacy", "Zelmor.Settings", "InformationPage", Kind::stacked, {fixed("form", "privacy")}},
      {"/bot", "Zelmor.Bot", "BotPage", Kind::stacked, {}},
      {"/subscriptions", "Zelmor.Subscriptions", "SubscriptionsPage", Kind::stacked, {}},
  };
  return table;
}

constexpr const char* kErrorModule = "Zelmor";
constexpr const char* kErrorScreen = "RouteErrorPage";

// Splits "/a/b" into {"a", "b"}; "/" gives {} and "/a/" gives {"a", ""} so that a trailing
// slash never matches a route without one.
QStringList segments(const QString& path) {
  if (path == QLatin1String("/")) return {};
  return path.mid(1).split(QLatin1Char('/'));
}

// The values of the route's ":name" segments, or none when the path does not match.
std::optional<QVariantMap> match(const Route& route, const QStringList& parts) {
  const QStringList pattern = segments(QString::fromLatin1(route.path));
  if (pattern.size() != parts.size()) return std::nullopt;
  QVariantMap found;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i].startsWith(QLatin1Char(':'))) {
      if (parts[i].isEmpty()) return std::nullopt;
      found.insert(pattern[i].mid(1), QUrl::fromPercentEncoding(parts[i].toUtf8()));
    } else if (pattern[i] != parts[i]) {
      return std::nullopt;
    }
  }
  return found;
}

QVariantMap pageProperties(const Route& route, const QVariantMap& segmentValues,
                           const QUrlQuery& queryItems) {
  QVariantMap out;
  for (const PageProperty& p : route.properties) {
    const QString name = QString::fromLatin1(p.name);
    const QString fallback = QString::fromUtf8(p.fallback);
    QString value;
    switch (p.from) {
      case PageProperty::From::segment:
        value = segmentValues.value(name).toString();
        break;
      case PageProperty::From::query:
        value = queryItems.queryItemValue(name, QUrl::FullyDecoded);
        if (value.isEmpty()) value = fallback;
        break;
      case PageProperty::From::fixed:
        value = fallback;
        break;
    }
    out.insert(QString::fromLatin1(p.property), value);
  }
  return out;
}

}  // namespace

QUrl RouteMatch::url() const {
  QString folder = module;
  folder.replace(QLatin1Char('.'), QLatin1Char('/'));
  return QUrl(QStringLiteral("qrc:/qt/qml/%1/%2.qml").arg(folder, screen));
}

QVariantMap RouteMatch::toVariant() const {
  return QVariantMap{{QStringLiteral("path"), path},     {QStringLiteral("url"), url().toString()},
                     {QStringLiteral("screen"), screen}, {QStringLiteral("properties"), properties},
                     {QStringLiteral("rail"), rail},     {QStringLiteral("found"), found}};
}

RouteMatch RouteTable::resolve(const QString& location) {
  const QUrl url(location, QUrl::StrictMode);
  RouteMatch out;
  out.path = url.path(QUrl::FullyEncoded);
  out.module = QString::fromLatin1(kErrorModule);
  out.screen = QString::fromLatin1(kErrorScreen);
  // Only app-internal locations: no scheme, no host, an absolute path.
  if (!url.isValid() || !url.scheme().isEmpty() || !url.host().isEmpty() ||
      !out.path.startsWith(QLatin1Char('/'))) {
    return out;
  }
  const QStringList parts = segments(out.path);
  for (const Route& route : routes()) {
    const auto segmentValues = match(route, parts);
    if (!segmentValues) continue;
    out.module = QString::fromLatin1(route.module);
    out.screen = QString::fromLatin1(route.screen);
    out.properties = pageProperties(route, *segmentValues, QUrlQuery(url));
    out.rail = route.kind == Kind::rail;
    out.found = true;
    return out;
  }
  return out;
}

bool RouteTable::isRailDestination(const QString& path) {
  return resolve(path).rail;
}

}  // namespace zelmor
