/*
 * Mirrors the auto-reconnect preference for QML. It reads the preference once, when built, and
 * writes it through on each set.
 */
#include "core/connection/auto_reconnect_controller.hpp"

namespace zelmor {

AutoReconnectController::AutoReconnectController(std::shared_ptr<AppPreferences> preferences,
                                                 QObject* parent)
    : QObject(parent),
      preferences_(std::move(preferences)),
      value_(preferences_->autoReconnect()) {}

void AutoReconnectController::set(bool enabled) {
  // The preference is written even when the value is unchanged; changed fires only on a real
  // change.
  preferences_->setAutoReconnect(enabled);
  if (value_ == enabled) return;
  value_ = enabled;
  emit changed();
}

}  // namespace zelmor
