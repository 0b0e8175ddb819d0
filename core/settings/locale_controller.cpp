/*
 * Accepts a locale only when its canonical language is fa or en, signals only a real change, and
 * saves the code on every accepted call, repeats included.
 */
#include "core/settings/locale_controller.hpp"

#include <utility>

#include "core/settings/language_code.hpp"

namespace zelmor {

LocaleController::LocaleController(std::shared_ptr<AppPreferences> preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {}

bool LocaleController::select(const QString& locale) {
  const QString code = canonicalLanguageCode(locale);
  if (code != QLatin1String("fa") && code != QLatin1String("en")) return false;
  if (language_ != code) {
    language_ = code;
    emit languageChanged();
  }
  (void)preferences_->setLocale(code);
  return true;
}

}  // namespace zelmor
