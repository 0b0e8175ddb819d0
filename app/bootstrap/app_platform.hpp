#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QString>

#include "core/settings/preferences_store.hpp"
#include "core/storage/secret_backend.hpp"

namespace zelmor {

// The outside world as the app graph sees it. The real app uses the platform's stores and
// clocks; tests replace any of them with fakes and build the rest of the graph for real.
struct AppPlatform {
  std::function<std::shared_ptr<SecretBackend>()> secretBackend;
  std::function<std::shared_ptr<PreferencesStore>()> preferencesStore;
  // Monotonic time for "at most every N seconds" rules.
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
  // Wall-clock time in UTC for data that is compared with the service's times.
  std::function<std::chrono::system_clock::time_point()> utcNow;
  // The folder of the client's log file, inside the user's own data folder.
  std::function<QString()> logFolder;

  // The per-user stores and clocks of this machine.
  static AppPlatform system();
};

}  // namespace zelmor
