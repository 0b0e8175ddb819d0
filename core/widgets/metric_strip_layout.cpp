/*
 * Picks the metric strip's column count and tile width from the available width and text scale.
 */
#include "core/widgets/metric_strip_layout.hpp"

#include <algorithm>

namespace zelmor {

int MetricStripLayout::columns(qreal availableWidth, int tiles, qreal textScale) {
  if (textScale > 1.5 || availableWidth < 280) return 1;
  return std::max(tiles, 1);
}

qreal MetricStripLayout::tileWidth(qreal availableWidth, int columns) {
  const int n = std::max(columns, 1);
  // Gaps sit only between tiles: width 310 in 3 columns gives (310 - 20) / 3 ≈ 96.7 per tile.
  return std::max<qreal>(0, (availableWidth - (n * kHorizontalGap - kHorizontalGap)) / n);
}

}  // namespace zelmor
