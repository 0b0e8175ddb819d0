/*
 * Builds the production platform from real pieces: the platform secret backend, a settings-backed
 * preferences store, the steady and system clocks and a log folder, with the three bridge slots
 * left empty.
 */
#include "app/bootstrap/app_platform.hpp"

#include <QStandardPaths>

#include "core/settings/settings_preferences_store.hpp"
#include "core/storage/platform_secret_backend.hpp"

namespace zelmor {

AppPlatform AppPlatform::system() {
  return AppPlatform{
      [] { return makePlatformSecretBackend(); },
      [] { return std::make_shared<SettingsPreferencesStore>(); },
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      [] {
        // The path is computed on each call, not cached, under the per-user app-local data folder.
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
               QStringLiteral("/logs");
      },
      // The bridge does the tunnel, the probes and the internet check.
      {},
      {},
      {},
  };
}

}  // namespace zelmor
