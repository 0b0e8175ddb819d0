#include "core/qr/desktop_qr.hpp"

#include "core/errors/format_error.hpp"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
// ZXing's error header defines a FormatError macro that would hide the project's error type.
#undef FormatError

namespace zelmor {
namespace {

// Raster formats a picture of a QR code comes in. Anything else Qt could read (SVG, XPM, ...)
// is refused, so a file cannot make the reader render vector or text formats.
bool isAcceptedFormat(const QByteArray& format) {
  static const QSet<QByteArray> accepted = {"jpeg", "jpg", "png", "gif", "webp", "tiff", "tif",
                                            "bmp",  "ico", "cur", "tga", "pbm",  "pgm",  "ppm"};
  return accepted.contains(format.toLower());
}

bool hasAcceptedScheme(const QString& text) {
  return text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("vless://"));
}

QImage scaledToReaderSize(const QImage& image) {
  if (image.width() <= kQrMaxSide && image.height() <= kQrMaxSide) return image;
  return image.width() >= image.height()
             ? image.scaledToWidth(kQrMaxSide, Qt::SmoothTransformation)
             : image.scaledToHeight(kQrMaxSide, Qt::SmoothTransformation);
}

std::optional<QString> readQr(const QImage& upright) {
  // Opaque 8-bit channels in R, G, B, X byte order, the layout the reader takes directly.
  const QImage pixels = scaledToReaderSize(upright).convertToFormat(QImage::Format_RGBX8888);
  if (pixels.isNull()) return std::nullopt;
  const ZXing::ImageView view(pixels.constBits(), pixels.width(), pixels.height(),
                              ZXing::ImageFormat::RGBX, static_cast<int>(pixels.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setBinarizer(ZXing::Binarizer::LocalAverage);
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return std::nullopt;
  const std::string text = result.text();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<QString> tryDecodeDesktopQr(const QByteArray& file) {
  if (file.size() < kQrMinFileBytes || file.size() > kQrMaxFileBytes) return std::nullopt;
  try {
    QBuffer buffer;
    buffer.setData(file);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // Allocation cap a little above the pixel limit in 32-bit colour, as a second line behind
    // the header check below.
    reader.setAllocationLimit(static_cast<int>(kQrMaxPixels * 4 / (1024 * 1024) + 8));
    if (!reader.canRead() || !isAcceptedFormat(reader.format())) return std::nullopt;
    // The header alone gives the size; a picture too large is refused before it is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (static_cast<qint64>(size.width()) * size.height() > kQrMaxPixels) return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    const std::optional<QString> text = readQr(image);
    if (!text || !hasAcceptedScheme(*text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    // The image libraries may throw (std::bad_alloc on a hostile header); it is one more
    // unreadable image.
    return std::nullopt;
  }
}

QString decodeDesktopQr(const QByteArray& file) {
  std::optional<QString> text = tryDecodeDesktopQr(file);
  if (!text) throw FormatError(kInvalidQrImage);
  return *std::move(text);
}

QCoro::Task<QString> decodeDesktopQrInBackground(QByteArray file) {
  // The worker returns a plain value: an exception thrown inside QtConcurrent would arrive as
  // QUnhandledException instead of the coded failure.
  // The future is named: GCC 12 destroys a temporary inside a co_await expression twice, which
  // would release the file's bytes twice.
  QFuture<std::optional<QString>> decoding =
      QtConcurrent::run([file = std::move(file)] { return tryDecodeDesktopQr(file); });
  std::optional<QString> text = co_await decoding;
  if (!text) throw FormatError(kInvalidQrImage);
  co_return *std::move(text);
}

}  // namespace zelmor
