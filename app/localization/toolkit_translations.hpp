#pragma once

#include <QObject>
#include <QTranslator>

#include <memory>
#include <vector>

#include "core/settings/locale_controller.hpp"

class QQmlEngine;

namespace zelmor {

// Keeps the toolkit's own texts (dialog buttons, context menus, pickers) and the default locale
// (numbers, dates) in the interface language: loads Qt's Persian catalogues for "fa" and drops
// them for "en", then has the QML engine re-evaluate its bindings.
class ToolkitTranslations : public QObject {
  Q_OBJECT

 public:
  ToolkitTranslations(LocaleController& locale, QQmlEngine* engine, QObject* parent = nullptr);
  ~ToolkitTranslations() override;

  // Number of Qt catalogues installed for the current language.
  int installedCount() const { return static_cast<int>(installed_.size()); }

 private:
  void apply();

  LocaleController& locale_;
  QQmlEngine* engine_;
  std::vector<std::unique_ptr<QTranslator>> installed_;
};

}  // namespace zelmor
