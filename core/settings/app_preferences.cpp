/*
 * Maps each app preference to a key in the shared PreferencesStore and converts between the stored
 * text, boolean or list and the typed value. Readers fall back when a value is missing: the dark
 * theme and auto-reconnect default to true, window geometry and locale to none, favourites to an
 * empty set. Setters return the store's result.
 */
#include "core/settings/app_preferences.hpp"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace zelmor {

AppPreferences::AppPreferences(std::shared_ptr<PreferencesStore> store)
    : store_(std::move(store)) {}

std::optional<QString> AppPreferences::locale() const {
  return store_->text(QString::fromLatin1(kLocaleKey));
}

bool AppPreferences::setLocale(const QString& code) {
  return store_->setText(QString::fromLatin1(kLocaleKey), code);
}

bool AppPreferences::darkTheme() const {
  return store_->boolValue(QString::fromLatin1(kDarkThemeKey)).value_or(true);
}

bool AppPreferences::setDarkTheme(bool dark) {
  return store_->setBool(QString::fromLatin1(kDarkThemeKey), dark);
}

std::optional<QRect> AppPreferences::windowGeometry() const {
  const std::optional<QString> text = store_->text(QStringLiteral("zelmor.window_geometry"));
  if (!text) return std::nullopt;
  // Exactly four comma-separated integers are expected: "10,20,800,600" gives QRect(10, 20, 800,
  // 600), and each value must lie within ±100000.
  const QStringList parts = text->split(QLatin1Char(','));
  if (parts.size() != 4) return std::nullopt;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok || values[i] < -100000 || values[i] > 100000) return std::nullopt;
  }
  // A zero or negative width or height is refused, as in "0,0,0,600", while a negative x or y is
  // kept.
  if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return QRect(values[0], values[1], values[2], values[3]);
}

bool AppPreferences::setWindowGeometry(const QRect& geometry) {
  // Writes the same four-number form that windowGeometry reads back.
  return store_->setText(QStringLiteral("zelmor.window_geometry"), QStringLiteral("%1,%2,%3,%4")
                                                                       .arg(geometry.x())
                                                                       .arg(geometry.y())
                                                                       .arg(geometry.width())
                                                                       .arg(geometry.height()));
}

bool AppPreferences::autoReconnect() const {
  return store_->boolValue(QString::fromLatin1(kAutoReconnectKey)).value_or(true);
}

bool AppPreferences::setAutoReconnect(bool on) {
  return store_->setBool(QString::fromLatin1(kAutoReconnectKey), on);
}

// For example, scope "local" gives "zelmor.local.favorites".
QString AppPreferences::favoritesKey(const QString& scope) {
  return QStringLiteral("zelmor.") + scope + QStringLiteral(".favorites");
}

QSet<QString> AppPreferences::favorites(const QString& scope) const {
  const auto ids = store_->list(favoritesKey(scope));
  if (!ids) return {};
  // Duplicates in the stored list collapse into one entry of the set.
  return QSet<QString>(ids->begin(), ids->end());
}

bool AppPreferences::setFavorites(const QString& scope, const QSet<QString>& ids) {
  QStringList sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());  // stable file contents for the same set
  return store_->setList(favoritesKey(scope), sorted);
}

}  // namespace zelmor
