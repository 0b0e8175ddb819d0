#include "core/settings/theme_controller.hpp"

#include <QGuiApplication>
#include <QPalette>

#include <utility>

namespace zelmor {

ThemeController::ThemeController(std::shared_ptr<AppPreferences> preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {}

bool ThemeController::dark() const {
  switch (mode_) {
    case Mode::Dark:
      return true;
    case Mode::Light:
      return false;
    case Mode::System:
      break;
  }
  // Qt 6.4 has no colour-scheme hint; a dark desktop palette has a dark window colour.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void ThemeController::select(Mode mode) {
  if (mode_ != mode) {
    mode_ = mode;
    emit modeChanged();
  }
  (void)preferences_->setDarkTheme(mode == Mode::Dark);
}

}  // namespace zelmor
