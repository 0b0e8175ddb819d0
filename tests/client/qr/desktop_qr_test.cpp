/*
 * Tests for the desktop QR reader. Each test builds a picture in memory with the shared helpers
 * and encodes it into an image file format. It then passes the bytes to decodeDesktopQr, to
 * tryDecodeDesktopQr or, through decodeOnWorker, to decodeDesktopQrInBackground. An accepted
 * picture must give back the encoded text unchanged. A refused one must give nullopt from the try
 * form and a FormatError from the throwing forms. The cases cover file formats, a large rotated
 * photo with an orientation tag, the pixel and byte limits, text that is not an accepted link, and
 * files that are not raster images.
 */
#include "core/qr/desktop_qr.hpp"

#include "core/errors/format_error.hpp"
#include "qr_test_images.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QImageReader>

#include <gtest/gtest.h>

#include <optional>

namespace zelmor {
namespace {

using test::encoded;
using test::photoOfQr;
using test::qrPicture;

// Has a path, a query and a percent-encoded space, so the equality checks show that the decoder
// neither normalises nor unescapes the text.
const QString kSubscriptionLink =
    QStringLiteral("https://sub.example.test/api/sub/Xy12-abc?name=Main%20plan&lang=fa");
// A share link with a fragment and an escape in it, checked just as strictly as the subscription
// link.
const QString kShareLink = QStringLiteral(
    "vless://0a1b2c3d-1111-2222-3333-444455556666@203.0.113.7:443?security=reality&sni=a.test"
    "&pbk=AbCdEf&type=tcp#DE%201");

// Drives the background decoder to completion on the calling thread through QCoro::waitFor. Only
// FormatError is caught here, and it turns into nullopt.
std::optional<QString> decodeOnWorker(const QByteArray& file) {
  std::optional<QString> text;
  bool failedWithMessage = false;
  QCoro::waitFor([&]() -> QCoro::Task<> {
    try {
      text = co_await decodeDesktopQrInBackground(file);
    } catch (const FormatError& error) {
      // Records whether the refusal carried exactly the kInvalidQrImage text, so a FormatError
      // with any other message fails the check below.
      failedWithMessage = QString::fromUtf8(error.what()) == QLatin1String(kInvalidQrImage);
    }
  }());
  // An empty result must come from a refusal with the expected message. Otherwise the test fails
  // while still returning nullopt.
  if (!text) {
    EXPECT_TRUE(failedWithMessage) << "a refused image fails with the one message";
  }
  return text;
}

struct AcceptedCase {
  const char* name;
  QString text;
  const char* format;
};

TEST(DesktopQr, ReturnsSubscriptionAndShareLinksUnchangedFromEveryCommonFormat) {
  const AcceptedCase cases[] = {
      {"https png", kSubscriptionLink, "png"},   {"https jpeg", kSubscriptionLink, "jpeg"},
      {"vless png", kShareLink, "png"},          {"vless jpeg", kShareLink, "jpeg"},
      {"https bmp", kSubscriptionLink, "bmp"},   {"https webp", kSubscriptionLink, "webp"},
      {"https tiff", kSubscriptionLink, "tiff"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Webp and tiff come from optional Qt plugins. A missing plugin is reported as a failure, not
    // skipped in silence, and the loop goes on with the other formats.
    if (!QImageReader::supportedImageFormats().contains(c.format)) {
      ADD_FAILURE() << "no Qt image plugin for " << c.format;
      continue;
    }
    // 400 pixels square. Quality 90 matters only to the lossy writers.
    const QByteArray file = encoded(qrPicture(c.text, 400), c.format, 90);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(decodeDesktopQr(file), c.text);
  }
}

TEST(DesktopQr, ReadsARotatedPhotoSizedPictureOnAWorker) {
  // 3000 x 4000, the code turned by 23 degrees, stored sideways with an orientation tag that
  // turns it upright again.
  const QImage photo = photoOfQr(kSubscriptionLink, QSize(3000, 4000), 23);
  // The photo is turned by -90 degrees and tagged TransformationRotate90. A reader that applies
  // the tag sees it upright again, and the untagged PNG below checks the same photo without that
  // step.
  const QByteArray sideways = encoded(photo.transformed(QTransform().rotate(-90)), "jpeg", 85,
                                      QImageIOHandler::TransformationRotate90);
  // Makes sure the writer produced more than a few bytes before any decoding is judged.
  ASSERT_GT(sideways.size(), 16);
  EXPECT_EQ(decodeOnWorker(sideways), kSubscriptionLink);
  EXPECT_EQ(decodeOnWorker(encoded(photo, "png")), kSubscriptionLink);
}

TEST(DesktopQr, RefusesAPictureAboveTheLimitFromItsHeader) {
  // 6000 x 5000 = 30,000,000 pixels, a readable code inside, one bit per pixel so that the file
  // stays small. Only the header decides.
  QImage big(6000, 5000, QImage::Format_Mono);
  big.fill(1);
  const QImage code = qrPicture(kSubscriptionLink, 800);
  // The code is pasted at offset 1000,1000. Pixels lighter than mid grey get index 1, the same
  // index used for the fill.
  for (int y = 0; y < code.height(); ++y)
    for (int x = 0; x < code.width(); ++x)
      big.setPixel(1000 + x, 1000 + y, code.pixelColor(x, y).lightness() > 127 ? 1 : 0);
  const QByteArray file = encoded(big, "png");
  // The file must stay under the byte limit, so that the refusal can only come from the pixel
  // count in the header.
  ASSERT_LT(file.size(), kQrMaxFileBytes);
  EXPECT_EQ(decodeOnWorker(file), std::nullopt);

  // The same code in a picture just inside the limit is read.
  QImage inside = big.copy(0, 0, 4800, 5000);
  // 4800 x 5000 = 24,000,000 pixels, and the crop still holds the code at 1000..1800. So the pixel
  // limit lies above 24 and below 30 million.
  EXPECT_EQ(decodeDesktopQr(encoded(inside, "png")), kSubscriptionLink);
}

TEST(DesktopQr, RefusesWhatIsNotALinkItAccepts) {
  // Plain text, the http scheme, an unaccepted scheme, an upper-case scheme and a leading space
  // are all refused. Accepted prefixes therefore match exactly, with no trimming or case folding.
  const QString refusedTexts[] = {
      QStringLiteral("hello, this is a plain text note"),
      QStringLiteral("http://sub.example.test/api/sub/Xy12"),
      QStringLiteral("vmess://eyJhZGQiOiIxLjIuMy40In0="),
      QStringLiteral("HTTPS://sub.example.test/upper"),
      QStringLiteral(" https://sub.example.test/leading-space"),
  };
  for (const QString& text : refusedTexts) {
    SCOPED_TRACE(text.toStdString());
    const QByteArray file = encoded(qrPicture(text, 300), "png");
    EXPECT_EQ(tryDecodeDesktopQr(file), std::nullopt);
    EXPECT_THROW(decodeDesktopQr(file), FormatError);
  }
}

TEST(DesktopQr, RefusesFilesOutsideTheSizeLimitsAndFilesThatAreNoRasterImage) {
  const QByteArray valid = encoded(qrPicture(kSubscriptionLink, 300), "png");
  ASSERT_EQ(tryDecodeDesktopQr(valid), kSubscriptionLink);

  // The code's own file padded past 20 MiB: PNG readers ignore what follows the end chunk, so
  // only the byte limit refuses it.
  QByteArray padded = valid;
  // 21 MiB minus the valid file's size, so the padded file is exactly 21 MiB.
  padded.append(QByteArray(21 * 1024 * 1024 - valid.size(), '\0'));
  QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                   R"(<text>https://sub.example.test</text></svg>)";
  const struct {
    const char* name;
    QByteArray file;
  } refused[] = {
      {"15 bytes", valid.left(15)},
      {"21 MiB", padded},
      {"empty", QByteArray()},
      {"truncated png", valid.left(valid.size() / 2)},
      {"text", QByteArray("https://sub.example.test/api/sub/Xy12")},
      {"svg", svg},
      {"png without pixels", valid.left(33)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tryDecodeDesktopQr(c.file), std::nullopt);
  }
}

TEST(DesktopQr, RefusesAPictureWithoutACode) {
  QImage blank(800, 600, QImage::Format_RGB32);
  blank.fill(Qt::white);
  // A readable image with no code in it is refused with the same message as an unreadable one.
  EXPECT_EQ(decodeOnWorker(encoded(blank, "jpeg", 90)), std::nullopt);
}

}  // namespace
}  // namespace zelmor
