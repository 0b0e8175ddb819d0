#pragma once

#include <QString>

namespace zelmor {

// The language part of a locale name ("fa_IR", "en-US", "fa") in canonical form: lower case,
// deprecated ISO 639 codes mapped to their current ones ("iw" -> "he", "in" -> "id").
QString canonicalLanguageCode(const QString& localeName);

}  // namespace zelmor
