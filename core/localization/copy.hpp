#pragma once

#include <QString>

#include "core/settings/language_code.hpp"

namespace zelmor {

// A visible text in both interface languages.
struct TextPair {
  QString persian;
  QString english;
};

// Picks the Persian text when the language in effect is Persian ("fa" in canonical form) and
// the English text for every other language. Both are returned unchanged.
inline const QString& tr(const QString& language, const QString& persian, const QString& english) {
  return canonicalLanguageCode(language) == QLatin1String("fa") ? persian : english;
}

inline const QString& tr(const QString& language, const TextPair& text) {
  return tr(language, text.persian, text.english);
}

}  // namespace zelmor
