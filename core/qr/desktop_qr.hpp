#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zelmor {

// The one message every refused QR image carries, whatever went wrong.
inline constexpr const char* kInvalidQrImage = "Invalid QR image";

// Limits on a QR image file, checked before any pixel is decoded.
inline constexpr qsizetype kQrMinFileBytes = 16;
inline constexpr qsizetype kQrMaxFileBytes = 20 * 1024 * 1024;
inline constexpr qint64 kQrMaxPixels = 24'000'000;
// Longer side a picture is scaled down to before the reader looks at it: large enough for a QR
// code that fills a fraction of a photo, small enough to keep decoding fast.
inline constexpr int kQrMaxSide = 2400;

// Reads the QR code in an image file and returns its text when it is a subscription link
// ("https://") or a share link ("vless://"); std::nullopt for anything else. Pure and
// thread-safe: it touches no shared state, so it may run on a worker thread.
std::optional<QString> tryDecodeDesktopQr(const QByteArray& file);

// As above, failing with a FormatError("Invalid QR image").
QString decodeDesktopQr(const QByteArray& file);

// Runs decodeDesktopQr on a worker thread so that a large photo never stalls the event loop.
QCoro::Task<QString> decodeDesktopQrInBackground(QByteArray file);

}  // namespace zelmor
