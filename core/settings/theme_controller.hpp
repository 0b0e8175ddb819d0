#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <memory>

#include "core/settings/app_preferences.hpp"

namespace zelmor {

// The theme mode the app root shows. Starts dark; restoreAppearance applies the saved choice
// after the first frame.
class ThemeController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")
  Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY modeChanged)

 public:
  enum class Mode { Light, Dark, System };
  Q_ENUM(Mode)

  explicit ThemeController(std::shared_ptr<AppPreferences> preferences, QObject* parent = nullptr);

  Mode mode() const { return mode_; }
  // Whether the dark theme is in effect; "system" follows the desktop's palette.
  bool dark() const;

  // Sets the mode and saves "zelmor.dark_theme" (true only for Dark). A failed save is ignored.
  Q_INVOKABLE void select(zelmor::ThemeController::Mode mode);

 signals:
  void modeChanged();

 private:
  std::shared_ptr<AppPreferences> preferences_;
  Mode mode_ = Mode::Dark;
};

}  // namespace zelmor
