#include "core/settings/settings_preferences_store.hpp"

#include <QMetaType>
#include <QUrl>

namespace zelmor {
namespace {

// QSettings groups at '/' and INI files treat '.' and ':' in keys specially on some platforms;
// percent-encoding keeps every key a single flat entry.
QString flatKey(const QString& key) {
  return QString::fromLatin1(QUrl::toPercentEncoding(key, "._-"));
}

}  // namespace

SettingsPreferencesStore::SettingsPreferencesStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Zelmor"), QStringLiteral("Zelmor"))) {}

SettingsPreferencesStore::SettingsPreferencesStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

std::optional<bool> SettingsPreferencesStore::boolValue(const QString& key) const {
  const QVariant v = settings_->value(flatKey(key));
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // INI files and the registry keep booleans as text.
  if (v.typeId() == QMetaType::QString) {
    if (v.toString() == QLatin1String("true")) return true;
    if (v.toString() == QLatin1String("false")) return false;
  }
  return std::nullopt;
}

std::optional<QString> SettingsPreferencesStore::text(const QString& key) const {
  const QVariant v = settings_->value(flatKey(key));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

std::optional<QStringList> SettingsPreferencesStore::list(const QString& key) const {
  const QVariant v = settings_->value(flatKey(key));
  if (v.typeId() == QMetaType::QStringList) return v.toStringList();
  // A one-element list comes back from INI files as a plain text.
  if (v.typeId() == QMetaType::QString) return QStringList{v.toString()};
  return std::nullopt;
}

bool SettingsPreferencesStore::setBool(const QString& key, bool value) {
  settings_->setValue(flatKey(key), value);
  return flush();
}

bool SettingsPreferencesStore::setText(const QString& key, const QString& value) {
  settings_->setValue(flatKey(key), value);
  return flush();
}

bool SettingsPreferencesStore::setList(const QString& key, const QStringList& value) {
  settings_->setValue(flatKey(key), value);
  return flush();
}

bool SettingsPreferencesStore::remove(const QString& key) {
  settings_->remove(flatKey(key));
  return flush();
}

bool SettingsPreferencesStore::flush() {
  settings_->sync();
  return settings_->status() == QSettings::NoError;
}

}  // namespace zelmor
