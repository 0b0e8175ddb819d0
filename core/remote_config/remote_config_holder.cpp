/*
 * Serves the current RemoteConfig to QML and to awaiting C++ code, and falls back to the built-in
 * default until a load yields a value. reload() starts the AsyncHolder load through the
 * repository; current() starts one on first use.
 */
#include "core/remote_config/remote_config_holder.hpp"

namespace zelmor {

RemoteConfigHolder::RemoteConfigHolder(std::shared_ptr<ConfigRepository> repository,
                                       QObject* parent)
    : AsyncHolder<RemoteConfig>(parent), repository_(std::move(repository)) {}

const RemoteConfig& RemoteConfigHolder::config() const {
  return state().value ? *state().value : fallback_;
}

void RemoteConfigHolder::reload() {
  started_ = true;
  load([repository = repository_] { return repository->load(); });
}

QCoro::Task<RemoteConfig> RemoteConfigHolder::current() {
  if (!started_) reload();
  // A finished load answers at once; a running one is awaited through the repository's shared
  // load.
  if (!state().loading && state().value) co_return *state().value;
  // The repository shares a running load, so this joins the holder's own load.
  RemoteConfig config = co_await repository_->load();
  co_return config;
}

bool RemoteConfigHolder::enabled(const QString& feature) const {
  for (Feature f : kAllFeatures) {
    if (featureJsonName(f) == feature) return config().enabled(f);
  }
  return false;
}

}  // namespace zelmor
