/*
 * Turns a span into an HH:MM:SS label, with a wrapper that clamps QML numbers.
 */
#include "core/widgets/duration_label.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor {

QString durationLabel(std::chrono::milliseconds span) {
  // duration_cast truncates: 3,723,999 ms gives 3,723 s, shown as 01:02:03.
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  const long long seconds = total < 0 ? 0 : total;
  const auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
         two(seconds % 60);
}

QString Format::durationLabel(double milliseconds) {
  // QML numbers may be anything; keep the conversion to an integer defined.
  if (!std::isfinite(milliseconds) || milliseconds < 0) milliseconds = 0;
  // The cap keeps the cast to long long in range.
  milliseconds = std::min(milliseconds, 1e15);
  return zelmor::durationLabel(std::chrono::milliseconds(static_cast<long long>(milliseconds)));
}

}  // namespace zelmor
