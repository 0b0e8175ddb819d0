/*
 * Runs one subscription GET over QNetworkAccessManager and streams the reply into a
 * ResponseReader. Each request turns off redirects and the cache, carries the caller's headers
 * and, when they are given, the extra CA certificates. Handlers on metaDataChanged and readyRead
 * pass the head, then 64 KiB pieces, to the reader, and record in a local Progress whether the
 * reader or the caller ended the exchange; either ending is carried out by a queued abort. Once
 * the reply finishes, that record and the reply's error decide between returning the head and
 * throwing SubscriptionFailure("network").
 */
#include "core/subscriptions/network_subscription_http.hpp"

#include <QNetworkReply>
#include <QSslConfiguration>

#include <QCoro/QCoroNetworkReply>

#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {
namespace {

constexpr qint64 kPieceSize = 64 * 1024;

struct ReplyDeleter {
  // deleteLater defers the deletion to the event loop instead of destroying the reply as soon as
  // get() leaves its frame.
  void operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
  }
};

// Aborting runs the reply's finished signal; posting it keeps that out of our own handlers.
void abortLater(QNetworkReply* reply) {
  QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

HttpHead headOf(const QNetworkReply& reply) {
  HttpHead head;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  head.status = status.isValid() ? status.toInt() : 0;
  // Names are lowercased so lookups such as "content-type" match. A repeated header keeps its last
  // value, because QMap::insert replaces.
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    head.headers.insert(name.toLower(), value);
  }
  return head;
}

}  // namespace

NetworkSubscriptionHttp::NetworkSubscriptionHttp(QList<QSslCertificate> extraCaCertificates,
                                                 std::unique_ptr<QNetworkAccessManager> network)
    : extraCaCertificates_(std::move(extraCaCertificates)),
      network_(network ? std::move(network) : std::make_unique<QNetworkAccessManager>()) {
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NetworkSubscriptionHttp::~NetworkSubscriptionHttp() = default;

QCoro::Task<HttpHead> NetworkSubscriptionHttp::get(QUrl url, RequestHeaders headers,
                                                   ResponseReader& reader, AbortSignal& abort) {
  if (abort.aborted()) throw SubscriptionFailure(QStringLiteral("network"));
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  if (!extraCaCertificates_.isEmpty()) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(extraCaCertificates_);
    request.setSslConfiguration(ssl);
  }

  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network_->get(request));
  QNetworkReply* raw = reply.get();
  // Caps Qt's internal buffer, so the body reaches the reader in pieces of at most kPieceSize
  // instead of being held whole.
  raw->setReadBufferSize(kPieceSize);

  // What the signal handlers found; read once the reply has finished.
  struct Progress {
    bool headSeen = false;
    bool wanted = false;
    bool stopped = false;  // the reader ended the exchange
    bool aborted = false;  // the caller's abort
    HttpHead head;
  } progress;

  const auto take = [raw, &progress, &reader] {
    if (progress.stopped || progress.aborted) return;
    if (!progress.headSeen) {
      progress.head = headOf(*raw);
      // Status 0 means no HTTP status is known yet. The head is tried again on the next signal, or
      // once more after the reply finishes.
      if (progress.head.status == 0) return;
      progress.headSeen = true;
      progress.wanted = reader.head(progress.head);
      if (!progress.wanted) {
        progress.stopped = true;
        abortLater(raw);
        return;
      }
    }
    // Bytes are read only after a head the reader accepted. Returning on a refused piece leaves
    // the remaining bytes unread.
    while (progress.wanted && raw->bytesAvailable() > 0) {
      const QByteArray piece = raw->read(kPieceSize);
      if (!reader.piece(piece)) {
        progress.stopped = true;
        abortLater(raw);
        return;
      }
    }
  };

  QObject context;  // connections end with this frame
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &context, take);
  QObject::connect(raw, &QNetworkReply::readyRead, &context, take);
  QObject::connect(&abort, &AbortSignal::abortRequested, &context, [raw, &progress] {
    progress.aborted = true;
    abortLater(raw);
  });

  if (!raw->isFinished()) co_await raw;
  // Runs once more after finishing, to drain bytes no readyRead delivered and to take a head that
  // no signal reported.
  take();
  // The caller's abort takes precedence over every other outcome, even when a head was already
  // seen.
  if (progress.aborted || abort.aborted()) throw SubscriptionFailure(QStringLiteral("network"));
  // No head means no HTTP status was ever received.
  if (!progress.headSeen) throw SubscriptionFailure(QStringLiteral("network"));
  // A body cut short by the connection is a network failure; one the reader ended is not.
  if (!progress.stopped && raw->error() != QNetworkReply::NoError) {
    throw SubscriptionFailure(QStringLiteral("network"));
  }
  co_return progress.head;
}

}  // namespace zelmor
