#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/settings/preferences_store.hpp"
#include "core/storage/secret_backend.hpp"

namespace zelmor {

class VpnEngine;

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

  // The bridge's two jobs. Empty in the real app, which runs the bridge for them; tests put
  // stand-ins here so that screens can be driven through connected and measuring states
  // without a tunnel.
  // Runs the tunnel.
  std::function<std::unique_ptr<VpnEngine>()> vpnEngine;
  // One probe run: up to five payloads and a timeout in seconds, one delay per payload.
  std::function<QCoro::Task<std::vector<std::optional<qint64>>>(QStringList, int)> probe;
  // Proves internet access through a running tunnel.
  std::function<QCoro::Task<bool>()> tunnelVerifier;

  // The per-user stores and clocks of this machine.
  static AppPlatform system();
};

}  // namespace zelmor
