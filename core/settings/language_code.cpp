/*
 * Reduces a locale name to its lowercase language part and maps five withdrawn language codes to
 * their current ones.
 */
#include "core/settings/language_code.hpp"

#include <array>
#include <utility>

namespace zelmor {

QString canonicalLanguageCode(const QString& localeName) {
  static constexpr std::array<std::pair<const char*, const char*>, 5> kDeprecated{{
      {"iw", "he"},
      {"in", "id"},
      {"ji", "yi"},
      {"jw", "jv"},
      {"mo", "ro"},
  }};
  qsizetype end = 0;
  // The language part ends at the first "_" or "-": "iw_IL" gives "iw", then "he".
  while (end < localeName.size() && localeName[end] != QLatin1Char('_') &&
         localeName[end] != QLatin1Char('-')) {
    ++end;
  }
  QString code = localeName.left(end).toLower();
  for (const auto& [old, current] : kDeprecated) {
    if (code == QLatin1String(old)) return QString::fromLatin1(current);
  }
  return code;
}

}  // namespace zelmor
