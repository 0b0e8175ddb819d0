/*
 * Draws a fixed cloud-and-server picture in a Qt Quick item; paint hands the item's rectangle to
 * the static paintPicture, which can draw on any QPainter in any box.
 */
#include "core/widgets/cloud_server_painter.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zelmor {

CloudServerPainter::CloudServerPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void CloudServerPainter::paint(QPainter* painter) {
  paintPicture(*painter, QRectF(0, 0, width(), height()));
}

// Mapping 100 by 80 design units onto the box stretches the picture when the aspect differs; save
// and restore keep the caller's transform, pen and brush.
void CloudServerPainter::paintPicture(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 100.0, box.height() / 80.0);

  QLinearGradient cloudGradient(0, 0, 100, 0);
  cloudGradient.setColorAt(0.0, QColor(0x00, 0xF4, 0xCB));
  cloudGradient.setColorAt(0.5, QColor(0x00, 0xDF, 0xDD));
  cloudGradient.setColorAt(1.0, QColor(0x05, 0x8A, 0xFA));

  // The cloud is open where the server box stands in it.
  QPainterPath cloud;
  cloud.moveTo(25, 68);
  cloud.lineTo(20, 68);
  cloud.cubicTo(0, 68, 0, 35, 22, 34);
  // The second moveTo starts a new subpath, leaving a gap between the left puff ending at (22, 34)
  // and the arc starting at (25, 25).
  cloud.moveTo(25, 25);
  cloud.cubicTo(32, -3, 69, 0, 76, 27);
  cloud.cubicTo(86, 25, 89, 33, 88, 39);
  cloud.cubicTo(108, 42, 104, 69, 86, 68);
  cloud.lineTo(81, 68);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QBrush(cloudGradient), 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(cloud);

  // Filled first, then outlined with the cloud's gradient.
  const QRectF server(34, 31, 37, 48);
  QLinearGradient serverGradient(server.left(), 0, server.right(), 0);
  serverGradient.setColorAt(0.0, QColor(0x00, 0xE9, 0xAB));
  serverGradient.setColorAt(0.5, QColor(0x00, 0xCE, 0xDC));
  serverGradient.setColorAt(1.0, QColor(0x16, 0x89, 0xDC));
  p.setPen(Qt::NoPen);
  p.setBrush(serverGradient);
  p.drawRoundedRect(server, 4, 4);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QBrush(cloudGradient), 2.2));
  p.drawRoundedRect(server, 4, 4);

  const QColor bay(0x03, 0x50, 0x64);
  // Four bays 9 units apart, each a line and a dot; the pen is set again on each pass because the
  // dot clears it.
  for (const qreal y : {41.0, 50.0, 59.0, 68.0}) {
    p.setPen(QPen(bay, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(41, y), QPointF(57, y));
    p.setPen(Qt::NoPen);
    p.setBrush(bay);
    p.drawEllipse(QPointF(64, y), 1.3, 1.3);
    p.setBrush(Qt::NoBrush);
  }
  p.restore();
}

}  // namespace zelmor
