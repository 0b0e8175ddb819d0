#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>

class QPainter;

namespace zelmor {

// The sign-in picture: a cloud with a server box standing in it, scaled to the item. It never
// changes, so it is painted again only when the item's size changes.
class CloudServerPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit CloudServerPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  // Draws the picture in its 100 x 80 design space scaled to `box`.
  static void paintPicture(QPainter& painter, const QRectF& box);
};

}  // namespace zelmor
