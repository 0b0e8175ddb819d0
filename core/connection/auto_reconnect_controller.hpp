#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <memory>

#include "core/settings/app_preferences.hpp"

namespace zelmor {

// autoReconnectProvider: whether failed periodic internet checks may leave the tunnel up;
// preference "zelmor.auto_reconnect", true when absent.
class AutoReconnectController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool enabled READ value NOTIFY changed)

 public:
  explicit AutoReconnectController(std::shared_ptr<AppPreferences> preferences,
                                   QObject* parent = nullptr);
  bool value() const { return value_; }
  Q_INVOKABLE void set(bool enabled);

 signals:
  void changed();

 private:
  std::shared_ptr<AppPreferences> preferences_;
  bool value_;
};

}  // namespace zelmor
