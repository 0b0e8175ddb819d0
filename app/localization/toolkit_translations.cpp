/*
 * Keeps Qt's own translations and the default QLocale in step with the LocaleController. apply
 * runs once at construction and again on each languageChanged. It removes every installed
 * translator before loading new ones and ends by having the QML engine retranslate.
 */
#include "app/localization/toolkit_translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>

namespace zelmor {

ToolkitTranslations::ToolkitTranslations(LocaleController& locale, QQmlEngine* engine,
                                         QObject* parent)
    : QObject(parent), locale_(locale), engine_(engine) {
  connect(&locale_, &LocaleController::languageChanged, this, &ToolkitTranslations::apply);
  apply();
}

ToolkitTranslations::~ToolkitTranslations() {
  for (const auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
}

void ToolkitTranslations::apply() {
  // Translators are removed from the application before clear() destroys them, so none stays
  // installed after its owner is gone.
  for (const auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
  installed_.clear();

  // Only two locales arise: Persian/Iran when persian() is true, otherwise English/United States.
  const QLocale locale(locale_.persian() ? QLocale::Persian : QLocale::English,
                       locale_.persian() ? QLocale::Iran : QLocale::UnitedStates);
  QLocale::setDefault(locale);
  if (locale_.persian()) {
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qtdeclarative"}) {
      auto translator = std::make_unique<QTranslator>();
      // A missing catalogue leaves the toolkit's English texts; the app's own texts are unaffected.
      if (translator->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), dir) &&
          QCoreApplication::installTranslator(translator.get())) {
        installed_.push_back(std::move(translator));
      }
    }
  }
  // With a null engine only the locale and the translators change.
  if (engine_ != nullptr) {
    // Copy.tr reads the engine's UI language; setting it re-evaluates every text binding.
    engine_->setUiLanguage(locale_.language());
    engine_->retranslate();
  }
}

}  // namespace zelmor
