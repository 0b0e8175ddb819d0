#pragma once

#include <QString>

#include <memory>

#include "app/bootstrap/app_platform.hpp"
#include "core/settings/settings_preferences_store.hpp"
#include "core/storage/user_file_secret_backend.hpp"

namespace zelmor {

// The real stores, kept inside `dir`, so a test never touches the user's own.
inline AppPlatform testPlatform(const QString& dir) {
  AppPlatform platform = AppPlatform::system();
  platform.secretBackend = [dir] {
    return std::make_shared<UserFileSecretBackend>(dir + QStringLiteral("/secrets"));
  };
  platform.preferencesStore = [dir] {
    return std::make_shared<SettingsPreferencesStore>(dir + QStringLiteral("/preferences.ini"));
  };
  return platform;
}

}  // namespace zelmor
