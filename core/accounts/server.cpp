/*
 * Finds the country code carried by a flag emoji by scanning a label's code points for the first
 * two adjacent regional-indicator symbols.
 */
#include "core/accounts/server.hpp"

#include <QStringView>

namespace zelmor {
namespace {

bool isRegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

std::optional<QString> countryCodeFromLabel(QStringView label) {
  const QList<uint> codePoints = label.toUcs4();
  for (qsizetype i = 0; i + 1 < codePoints.size(); ++i) {
    const char32_t a = codePoints[i];
    const char32_t b = codePoints[i + 1];
    if (isRegionalIndicator(a) && isRegionalIndicator(b)) {
      QString code;
      // Subtracting 0x1F1A5 moves each indicator onto an ASCII capital letter: 0x1F1E6 becomes
      // 0x41, 'A'.
      code.append(QChar(char16_t(a - 0x1F1A5)));
      code.append(QChar(char16_t(b - 0x1F1A5)));
      return code;
    }
  }
  return std::nullopt;
}

}  // namespace zelmor
