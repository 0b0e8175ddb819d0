#pragma once

#include <QString>

#include <memory>

#include "app/bootstrap/app_platform.hpp"
#include "app/config/app_environment.hpp"
#include "core/settings/settings_preferences_store.hpp"
#include "core/storage/user_file_secret_backend.hpp"

namespace zelmor {

// The real stores, kept inside `dir`, so a test never touches the user's own.
// This build's environment with the service on loopback: tests that start the app or its graph
// (whose refreshes fetch the remote configuration) must never reach a host outside the machine.
inline EnvironmentDefines testEnvironmentDefines() {
  EnvironmentDefines defines = AppEnvironment::buildDefines();
  defines.apiBase = QStringLiteral("https://127.0.0.1/api/app/v1/");
  defines.authCallback = QStringLiteral("https://127.0.0.1/auth/callback");
  defines.allowedHosts = QStringLiteral("127.0.0.1");
  return defines;
}

inline AppEnvironment testEnvironment() {
  return AppEnvironment::parse(testEnvironmentDefines());
}

inline AppPlatform testPlatform(const QString& dir) {
  AppPlatform platform = AppPlatform::system();
  platform.secretBackend = [dir] {
    return std::make_shared<UserFileSecretBackend>(dir + QStringLiteral("/secrets"));
  };
  platform.preferencesStore = [dir] {
    return std::make_shared<SettingsPreferencesStore>(dir + QStringLiteral("/preferences.ini"));
  };
  platform.logFolder = [dir] { return dir + QStringLiteral("/logs"); };
  return platform;
}

}  // namespace zelmor
