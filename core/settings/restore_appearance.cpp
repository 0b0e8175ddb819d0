/*
 * Reads the saved language and the dark flag first, then applies both, unless reading failed or
 * the view has gone.
 */
#include "core/settings/restore_appearance.hpp"

#include <exception>
#include <optional>

#include "core/diagnostics/log.hpp"

namespace zelmor {

void restoreAppearance(const AppPreferences& preferences, LocaleController& locale,
                       ThemeController& theme, const std::function<bool()>& mounted) {
  std::optional<QString> language;
  bool dark = true;
  try {
    language = preferences.locale();
    dark = preferences.darkTheme();
  } catch (const std::exception&) {
    qCWarning(logStorage).noquote()
        << "Saved appearance not readable:" << failureForLog(std::current_exception());
    return;
  }
  // An empty mounted function counts as still mounted.
  if (mounted && !mounted()) return;
  if (language) locale.select(*language);
  // The theme is always set, to Dark or Light, and select saves it again.
  theme.select(dark ? ThemeController::Mode::Dark : ThemeController::Mode::Light);
}

}  // namespace zelmor
