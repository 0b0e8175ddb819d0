#pragma once

#include <functional>

#include "core/settings/app_preferences.hpp"
#include "core/settings/locale_controller.hpp"
#include "core/settings/theme_controller.hpp"

namespace zelmor {

// Applies the saved language and theme. `mounted` tells whether the view that asked still
// exists; errors of the store are swallowed and leave the start values (dark, Persian).
void restoreAppearance(const AppPreferences& preferences, LocaleController& locale,
                       ThemeController& theme, const std::function<bool()>& mounted);

}  // namespace zelmor
