#pragma once

#include <QDateTime>
#include <functional>
#include <memory>

#include "core/api/native_api.hpp"
#include "core/async/shared_load.hpp"
#include "core/remote_config/config_cache.hpp"
#include "core/remote_config/remote_config.hpp"

namespace zelmor {

using UtcClock = std::function<QDateTime()>;

// Fetches the public configuration, keeps the last accepted copy, and never fails: the
// network copy, else an unexpired cached copy, else the built-in default.
class ConfigRepository {
 public:
  ConfigRepository(std::shared_ptr<NativeApi> api, std::shared_ptr<ConfigCache> cache,
                   UtcClock clock);

  // Callers that ask while a load runs share it; a finished load is forgotten.
  QCoro::Task<RemoteConfig> load();

 private:
  QCoro::Task<RemoteConfig> fetch();

  std::shared_ptr<NativeApi> api_;
  std::shared_ptr<ConfigCache> cache_;
  UtcClock clock_;
  SharedLoad<RemoteConfig> running_;
};

}  // namespace zelmor
