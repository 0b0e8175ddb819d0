/*
 * Paints a country flag for a two-letter code in a Qt Quick item, clipped to a circle or a rounded
 * rectangle. The code and round setters repaint only on a real change. paint builds the clip and
 * calls the static paintFlag, which draws one of nine flags in a 60 by 40 design space scaled to
 * the box, or a globe for any other code.
 */
#include "core/widgets/flag_painter.hpp"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <numbers>

namespace zelmor {
namespace {

const QColor kRed(0xDE, 0x23, 0x37);
const QColor kBlue(0x17, 0x4F, 0xAD);
const QColor kGold(0xFF, 0xD3, 0x3D);
const QColor kGlobeBackground(0x12, 0x34, 0x44);
const QColor kGlobeLines(0xAD, 0xBF, 0xCE);

// Takes two corners, not a size.
void fill(QPainter& p, qreal x0, qreal y0, qreal x1, qreal y1, const QColor& c) {
  p.fillRect(QRectF(x0, y0, x1 - x0, y1 - y0), c);
}

// Leaves the painter with no pen and the disc's brush.
void disc(QPainter& p, QPointF centre, qreal radius, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(centre, radius, radius);
}

void paintUs(QPainter& p) {
  // Thirteen stripes lie 40/13 ≈ 3.077 units apart but are 3.1769 tall, so each overlaps the next
  // by 0.1 and no gap shows between them.
  for (int i = 0; i < 13; ++i) {
    const qreal y = 40.0 * i / 13.0;
    fill(p, 0, y, 60, y + 3.1769, i % 2 == 0 ? kRed : Qt::white);
  }
  fill(p, 0, 0, 25, 22, QColor(0x17, 0x46, 0x8A));
  // Nine star rows alternate six and five dots, with odd rows shifted 2.1 right; the last row sits
  // at y 20.4, inside the 22-unit canton.
  for (int i = 0; i < 9; ++i) {
    const int dots = i % 2 == 0 ? 6 : 5;
    const qreal shift = i % 2 == 0 ? 0.0 : 2.1;
    for (int j = 0; j < dots; ++j) {
      disc(p, QPointF(4.2 * j + 2 + shift, 2.3 * i + 2), 0.65, Qt::white);
    }
  }
}

void paintGb(QPainter& p) {
  fill(p, 0, 0, 60, 40, QColor(0x17, 0x3F, 0x87));
  // Each diagonal is drawn white 9 wide, then red 3 wide on top; the crosses painted afterwards
  // cover the centre.
  for (const auto& [colour, width] : {std::pair{QColor(Qt::white), 9.0}, std::pair{kRed, 3.0}}) {
    p.setPen(QPen(colour, width));
    p.drawLine(QPointF(0, 0), QPointF(60, 40));
    p.drawLine(QPointF(60, 0), QPointF(0, 40));
  }
  fill(p, 24, 0, 36, 40, Qt::white);
  fill(p, 0, 14, 60, 26, Qt::white);
  fill(p, 27, 0, 33, 40, kRed);
  fill(p, 0, 17, 60, 23, kRed);
}

void paintTr(QPainter& p) {
  fill(p, 0, 0, 60, 40, kRed);
  // The crescent is the part of the white disc left visible around a smaller red disc set right
  // and up.
  disc(p, QPointF(25, 20), 12, Qt::white);
  disc(p, QPointF(29, 18), 10, kRed);
  QPainterPath star;
  // Ten points alternate radius 7 and 3 at steps of π/5, starting straight up: k = 0 gives (41,
  // 13).
  for (int k = 0; k < 10; ++k) {
    const qreal angle = k * std::numbers::pi / 5 - std::numbers::pi / 2;
    const qreal radius = k % 2 == 0 ? 7 : 3;
    const QPointF point(41 + radius * std::cos(angle), 20 + radius * std::sin(angle));
    if (k == 0) {
      star.moveTo(point);
    } else {
      star.lineTo(point);
    }
  }
  star.closeSubpath();
  p.fillPath(star, Qt::white);
}

// Drawn in the unscaled box, so a larger badge only grows the background.
void paintGlobe(QPainter& p, const QRectF& box) {
  p.fillRect(box, kGlobeBackground);
  // The globe icon keeps its size (22) whatever the badge's size.
  const qreal r = 10;
  const QPointF c = box.center();
  p.setPen(QPen(kGlobeLines, 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  p.drawEllipse(c, r * 0.45, r);
  p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

constexpr std::array<const char*, 9> kDrawn{"DE", "FR", "US", "GB", "TR", "NL", "IT", "SE", "JP"};

}  // namespace

FlagPainter::FlagPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void FlagPainter::setCode(const QString& code) {
  // Codes are compared as given, so "de" after "DE" still emits and repaints.
  if (code_ == code) return;
  code_ = code;
  emit codeChanged();
  update();
}

void FlagPainter::setRound(bool round) {
  if (round_ == round) return;
  round_ = round;
  emit roundChanged();
  update();
}

// Case does not matter: "gb" gives "GB", and any code not in kDrawn gives an empty string.
QString FlagPainter::drawnFlag(const QString& code) {
  const QString upper = code.toUpper();
  for (const char* drawn : kDrawn) {
    if (upper == QLatin1String(drawn)) return upper;
  }
  return {};
}

void FlagPainter::paintFlag(QPainter& p, const QString& code, const QRectF& box) {
  const QString flag = drawnFlag(code);
  // The globe returns before save and the scale, so it draws in the box's own coordinates.
  if (flag.isEmpty()) {
    paintGlobe(p, box);
    return;
  }
  p.save();
  p.translate(box.topLeft());
  p.scale(box.width() / 60.0, box.height() / 40.0);
  p.setPen(Qt::NoPen);
  if (flag == QLatin1String("NL")) {
    fill(p, 0, 0, 60, 14, kRed);
    fill(p, 0, 14, 60, 27, Qt::white);
    fill(p, 0, 27, 60, 40, kBlue);
  } else if (flag == QLatin1String("DE")) {
    fill(p, 0, 0, 60, 14, QColor(0x07, 0x0B, 0x0E));
    fill(p, 0, 14, 60, 27, kRed);
    fill(p, 0, 27, 60, 40, kGold);
  } else if (flag == QLatin1String("IT")) {
    fill(p, 0, 0, 20, 40, QColor(0x12, 0x96, 0x5B));
    fill(p, 20, 0, 40, 40, Qt::white);
    fill(p, 40, 0, 60, 40, kRed);
  } else if (flag == QLatin1String("FR")) {
    fill(p, 0, 0, 20, 40, kBlue);
    fill(p, 20, 0, 40, 40, Qt::white);
    fill(p, 40, 0, 60, 40, kRed);
  } else if (flag == QLatin1String("SE")) {
    fill(p, 0, 0, 60, 40, QColor(0x17, 0x67, 0xA9));
    fill(p, 18, 0, 26, 40, kGold);
    fill(p, 0, 16, 60, 24, kGold);
  } else if (flag == QLatin1String("JP")) {
    fill(p, 0, 0, 60, 40, Qt::white);
    disc(p, QPointF(30, 20), 11, kRed);
  } else if (flag == QLatin1String("US")) {
    paintUs(p);
  } else if (flag == QLatin1String("GB")) {
    paintGb(p);
  } else if (flag == QLatin1String("TR")) {
    paintTr(p);
  }
  p.restore();
}

void FlagPainter::paint(QPainter* painter) {
  const QRectF box(0, 0, width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // The corner radius is in item pixels, because the clip is set before paintFlag scales.
  if (round_) {
    clip.addEllipse(box);
  } else {
    clip.addRoundedRect(box, 5, 5);
  }
  painter->setClipPath(clip);
  paintFlag(*painter, code_, box);
}

}  // namespace zelmor
