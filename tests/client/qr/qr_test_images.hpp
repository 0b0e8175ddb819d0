#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QTransform>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace zelmor::test {

// A QR code of `text` as a black-on-white picture `side` pixels square, with a quiet zone.
inline QImage qrPicture(const QString& text, int side) {
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                    .setMargin(4)
                                    .encode(text.toStdString(), side, side);
  QImage image(bits.width(), bits.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < bits.height(); ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < bits.width(); ++x) row[x] = bits.get(x, y) ? 0 : 255;
  }
  return image;
}

// A phone photo of a QR code: a large grey-brown frame with the code turned by `degrees`,
// somewhere off centre, as a person holding a phone would take it.
inline QImage photoOfQr(const QString& text, QSize size, qreal degrees) {
  QImage photo(size, QImage::Format_RGB32);
  photo.fill(QColor(0x6b, 0x5e, 0x52));
  QPainter painter(&photo);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QImage code = qrPicture(text, size.width() / 3);
  painter.translate(size.width() * 0.45, size.height() * 0.55);
  painter.rotate(degrees);
  painter.drawImage(QPointF(-code.width() / 2.0, -code.height() / 2.0), code);
  painter.end();
  return photo;
}

inline QByteArray encoded(
    const QImage& image, const char* format, int quality = -1,
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.setTransformation(transformation);
  writer.write(image);
  return bytes;
}

}  // namespace zelmor::test
