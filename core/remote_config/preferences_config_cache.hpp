#pragma once

#include <memory>

#include "core/remote_config/config_cache.hpp"
#include "core/settings/preferences_store.hpp"

namespace zelmor {

// The configuration cache in the preferences store, one entry per environment and API origin:
// "zelmor.public.config.v1." followed by the namespace.
class PreferencesConfigCache final : public ConfigCache {
 public:
  PreferencesConfigCache(std::shared_ptr<PreferencesStore> store, const QString& cacheNamespace)
      : store_(std::move(store)),
        key_(QStringLiteral("zelmor.public.config.v1.") + cacheNamespace) {}

  std::optional<QString> read() override { return store_->text(key_); }
  bool write(const QString& text) override { return store_->setText(key_, text); }
  const QString& key() const { return key_; }

 private:
  std::shared_ptr<PreferencesStore> store_;
  QString key_;
};

}  // namespace zelmor
