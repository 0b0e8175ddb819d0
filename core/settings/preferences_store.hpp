#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zelmor {

// The per-user preferences store: booleans, texts and lists of texts under "zelmor." keys.
// Reads give nothing for an absent key or a value of another type; writes report success.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  virtual std::optional<bool> boolValue(const QString& key) const = 0;
  virtual std::optional<QString> text(const QString& key) const = 0;
  virtual std::optional<QStringList> list(const QString& key) const = 0;
  virtual bool setBool(const QString& key, bool value) = 0;
  virtual bool setText(const QString& key, const QString& value) = 0;
  virtual bool setList(const QString& key, const QStringList& value) = 0;
  virtual bool remove(const QString& key) = 0;
};

}  // namespace zelmor
