#pragma once

#include <QSettings>

#include <memory>

#include "core/settings/preferences_store.hpp"

namespace zelmor {

// PreferencesStore over QSettings: the registry under HKCU on Windows, an INI file in the
// user's configuration folder on Linux. Every write is flushed at once, so a crash right after a
// change keeps it.
class SettingsPreferencesStore final : public PreferencesStore {
 public:
  // The per-user store of this app.
  SettingsPreferencesStore();
  // An INI file at `path` (tests, portable setups).
  explicit SettingsPreferencesStore(const QString& path);

  std::optional<bool> boolValue(const QString& key) const override;
  std::optional<QString> text(const QString& key) const override;
  std::optional<QStringList> list(const QString& key) const override;
  bool setBool(const QString& key, bool value) override;
  bool setText(const QString& key, const QString& value) override;
  bool setList(const QString& key, const QStringList& value) override;
  bool remove(const QString& key) override;

 private:
  bool flush();

  std::unique_ptr<QSettings> settings_;
};

}  // namespace zelmor
