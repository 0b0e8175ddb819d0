/*
 * Checks pure drawing and layout helpers. durationLabel turns spans into text. MetricStripLayout
 * chooses column counts and tile widths. FlagPainter draws flags, upper-cases codes and falls back
 * to a globe, and it is checked by sampling pixels at design-space points. CloudServerPainter
 * draws a picture. Every image is painted into a transparent ARGB32 buffer, so untouched pixels
 * keep alpha 0.
 */
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/widgets/cloud_server_painter.hpp"
#include "core/widgets/duration_label.hpp"
#include "core/widgets/flag_painter.hpp"
#include "core/widgets/metric_strip_layout.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// Sub-second parts are truncated, not rounded (999 ms gives zero, 61.5 s gives 00:01:01). Hours do
// not wrap at 24 and may run past two digits. Negative spans clamp to zero.
TEST(DurationLabel, FormatsHoursMinutesSeconds) {
  const struct {
    std::chrono::milliseconds span;
    const char* text;
  } cases[] = {
      {0ms, "00:00:00"},         {1h + 2min + 3s, "01:02:03"},
      {59min + 59s, "00:59:59"}, {25h, "25:00:00"},
      {100h, "100:00:00"},       {999ms, "00:00:00"},
      {61s + 500ms, "00:01:01"}, {-5s, "00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationLabel(c.span), QString::fromLatin1(c.text));
  // Format::durationLabel takes milliseconds as a double: 3723000 ms is 1 h 2 min 3 s. NaN shows
  // as zero.
  EXPECT_EQ(Format::durationLabel(3723000.0), QStringLiteral("01:02:03"));
  EXPECT_EQ(Format::durationLabel(std::numeric_limits<double>::quiet_NaN()),
            QStringLiteral("00:00:00"));
}

// A width below 280 or a text scale above 1.5 gives one tile per row; otherwise there is one
// column per tile. tileWidth takes a 10-unit gap between columns off the width and divides the
// rest: (400 - 2*10) / 3 = 126.67, and (280 - 10) / 2 = 135.
TEST(MetricStripLayout, ColumnsAndTileWidths) {
  const struct {
    qreal width;
    int tiles;
    qreal scale;
    int columns;
    qreal tileWidth;
  } cases[] = {
      {400, 3, 1.0, 3, (400.0 - 20.0) / 3.0},  // 126.67
      {250, 3, 1.0, 1, 250},                   // narrow: one per row
      {400, 3, 1.6, 1, 400},                   // large text: one per row
      {400, 3, 1.5, 3, (400.0 - 20.0) / 3.0},  // 1.5 is not above 1.5
      {280, 2, 1.0, 2, 135},                   // 280 is not below 280
      {500, 1, 1.0, 1, 500},
  };
  for (const auto& c : cases) {
    const int columns = MetricStripLayout::columns(c.width, c.tiles, c.scale);
    EXPECT_EQ(columns, c.columns) << c.width << " " << c.tiles << " " << c.scale;
    // tileWidth is checked with the column count the layout itself chose, within 0.01.
    EXPECT_NEAR(MetricStripLayout::tileWidth(c.width, columns), c.tileWidth, 0.01);
  }
}

// The image is 120 by 80, twice the 60 by 40 design space, and starts fully transparent.
QImage paintFlag(const QString& code) {
  QImage image(120, 80, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  FlagPainter::paintFlag(painter, code, QRectF(0, 0, 120, 80));
  return image;
}

// Samples in the 60 x 40 design space (the image is twice that).
QColor at(const QImage& image, qreal x, qreal y) {
  // Coordinates are doubled and truncated to int, so (40, 1.5) samples pixel (80, 3).
  return image.pixelColor(static_cast<int>(x * 2), static_cast<int>(y * 2));
}

TEST(FlagPainter, DrawsEachFlagByItsGeometry) {
  const QColor red(0xDE, 0x23, 0x37);
  const QColor blue(0x17, 0x4F, 0xAD);
  const QColor gold(0xFF, 0xD3, 0x3D);
  const QColor white(Qt::white);
  const struct {
    const char* code;
    qreal x, y;
    QColor colour;
  } samples[] = {
      {"NL", 30, 7, red},
      {"NL", 30, 20, white},
      {"NL", 30, 33, blue},
      {"DE", 30, 7, QColor(0x07, 0x0B, 0x0E)},
      {"DE", 30, 20, red},
      {"DE", 30, 33, gold},
      {"IT", 10, 20, QColor(0x12, 0x96, 0x5B)},
      {"IT", 30, 20, white},
      {"IT", 50, 20, red},
      {"FR", 10, 20, blue},
      {"FR", 30, 20, white},
      {"FR", 50, 20, red},
      {"SE", 5, 5, QColor(0x17, 0x67, 0xA9)},
      {"SE", 22, 5, gold},
      {"SE", 50, 20, gold},
      {"JP", 5, 5, white},
      {"JP", 30, 20, red},
      {"JP", 30, 5, white},
      {"US", 40, 1.5, red},
      {"US", 40, 4.6, white},
      {"US", 12, 21, QColor(0x17, 0x46, 0x8A)},
      {"US", 40, 38.5, red},
      {"GB", 30, 2, red},
      {"GB", 25, 2, white},
      {"GB", 45, 3, QColor(0x17, 0x3F, 0x87)},
      {"GB", 1.5, 1, red},
      {"TR", 5, 5, red},
      {"TR", 15, 20, white},
      {"TR", 29, 18, red},
      {"TR", 41, 20, white},
      {"TR", 41, 16, white},
  };
  // Each sample sits inside a stripe or shape, away from edges, so an exact comparison is
  // possible. rgb() drops alpha, so only the colour is compared.
  for (const auto& s : samples) {
    const QImage image = paintFlag(QString::fromLatin1(s.code));
    EXPECT_EQ(at(image, s.x, s.y).rgb(), s.colour.rgb()) << s.code << " at " << s.x << "," << s.y;
  }
}

// drawnFlag returns the upper-cased code that will be drawn, or an empty string when the globe is
// drawn instead. That happens for an unknown two-letter code, an empty code and a three-letter
// code.
TEST(FlagPainter, CodesAreUpperCasedAndUnknownShowsTheGlobe) {
  const struct {
    const char* code;
    const char* flag;
  } cases[] = {{"de", "DE"}, {"De", "DE"}, {"jp", "JP"}, {"ES", ""}, {"", ""}, {"DEU", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(FlagPainter::drawnFlag(QString::fromLatin1(c.code)), QString::fromLatin1(c.flag))
        << c.code;
  }
  // QImage equality compares pixels, so lower-case input must paint exactly the same picture.
  EXPECT_EQ(paintFlag(QStringLiteral("de")), paintFlag(QStringLiteral("DE")));
  const QImage globe = paintFlag(QStringLiteral("ES"));
  // The corner pixel of the globe picture is opaque background. An unknown code and an empty code
  // must paint identical images.
  EXPECT_EQ(globe.pixelColor(2, 2).rgb(), QColor(0x12, 0x34, 0x44).rgb());
  EXPECT_EQ(globe, paintFlag(QString()));
}

TEST(CloudServerPainter, DrawsTheServerBoxInsideTheCloud) {
  QImage image(200, 160, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  CloudServerPainter::paintPicture(painter, QRectF(0, 0, 200, 160));
  // end() finishes painting before the pixels are read.
  painter.end();
  // Drive bay line at (49, 41) in design space; box fill beside it; empty corner.
  EXPECT_EQ(image.pixelColor(98, 82).rgb(), QColor(0x03, 0x50, 0x64).rgb());
  // A point near the bottom of the picture must be mostly opaque, while the corner stays fully
  // transparent.
  EXPECT_GT(image.pixelColor(76, 150).alpha(), 200);
  EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

}  // namespace
}  // namespace zelmor
