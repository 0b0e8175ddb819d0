#pragma once

#include <QRect>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include "core/settings/preferences_store.hpp"

namespace zelmor {

// Typed access to the app's own preference keys. Other owners (favourite scopes, configuration
// cache, first-run markers) reach the same store through store().
class AppPreferences {
 public:
  explicit AppPreferences(std::shared_ptr<PreferencesStore> store);

  std::optional<QString> locale() const;
  bool setLocale(const QString& code);
  bool darkTheme() const;  // true when absent
  bool setDarkTheme(bool dark);
  // The main window's last frame "x,y,width,height"; none when absent or malformed.
  std::optional<QRect> windowGeometry() const;
  bool setWindowGeometry(const QRect& geometry);
  bool autoReconnect() const;  // true when absent
  bool setAutoReconnect(bool on);
  // Favourite server ids; scope is the signed-in user's id or "local".
  QSet<QString> favorites(const QString& scope) const;
  bool setFavorites(const QString& scope, const QSet<QString>& ids);

  PreferencesStore& store() const { return *store_; }
  const std::shared_ptr<PreferencesStore>& sharedStore() const { return store_; }

  static constexpr const char* kLocaleKey = "zelmor.locale";
  static constexpr const char* kDarkThemeKey = "zelmor.dark_theme";
  static constexpr const char* kAutoReconnectKey = "zelmor.auto_reconnect";
  static QString favoritesKey(const QString& scope);

 private:
  std::shared_ptr<PreferencesStore> store_;
};

}  // namespace zelmor
