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

bool AppPreferences::autoReconnect() const {
  return store_->boolValue(QString::fromLatin1(kAutoReconnectKey)).value_or(true);
}

bool AppPreferences::setAutoReconnect(bool on) {
  return store_->setBool(QString::fromLatin1(kAutoReconnectKey), on);
}

QString AppPreferences::favoritesKey(const QString& scope) {
  return QStringLiteral("zelmor.") + scope + QStringLiteral(".favorites");
}

QSet<QString> AppPreferences::favorites(const QString& scope) const {
  const auto ids = store_->list(favoritesKey(scope));
  if (!ids) return {};
  return QSet<QString>(ids->begin(), ids->end());
}

bool AppPreferences::setFavorites(const QString& scope, const QSet<QString>& ids) {
  QStringList sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());  // stable file contents for the same set
  return store_->setList(favoritesKey(scope), sorted);
}

}  // namespace zelmor
