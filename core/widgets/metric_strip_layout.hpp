#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace zelmor {

// Geometry of MetricStrip: all tiles in one row, or one per row when the text is scaled up past
// 1.5 or the width is below 280. Tiles are 10 apart horizontally.
class MetricStripLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  static constexpr qreal kHorizontalGap = 10;
  static constexpr qreal kVerticalGap = 16;

  Q_INVOKABLE static int columns(qreal availableWidth, int tiles, qreal textScale);
  Q_INVOKABLE static qreal tileWidth(qreal availableWidth, int columns);
};

}  // namespace zelmor
