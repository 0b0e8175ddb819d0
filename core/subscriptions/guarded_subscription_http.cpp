/*
 * Fetches a subscription with one HTTPS GET. The host is first resolved under a time limit, and
 * the request is refused unless every address is public, or loopback when allowLoopback is set.
 * The vetted address is dialled directly with no proxy, and TLS is checked against the URL's host
 * name. Socket signals drive one shared Exchange: the head is buffered and parsed, handed to the
 * caller's ResponseReader, and the body follows in pieces. Every ending goes through finishWith,
 * and failures reach the caller as SubscriptionFailure with the code "invalid_url" or "network".
 */
#include "core/subscriptions/guarded_subscription_http.hpp"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

#include "core/diagnostics/log.hpp"
#include "core/subscriptions/public_address.hpp"
#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {
namespace {

// Each socket read takes at most this much, and the socket's own read buffer is capped at the same
// size.
constexpr qint64 kPieceSize = 64 * 1024;

// Failures carry only a short code, never the host or the address.
[[noreturn]] void fail(const char* code) {
  throw SubscriptionFailure(QString::fromLatin1(code));
}

// Parses "HTTP/1.x NNN reason" and the header lines; false when the head is malformed.
bool parseHead(QByteArrayView text, HttpHead& head) {
  const QList<QByteArray> lines = text.toByteArray().split('\n');
  const QByteArray status = lines.value(0).trimmed();
  // The status line must hold at least "HTTP/1.x NNN" (12 bytes) with a space at index 8, so
  // "HTTP/1.1 200 OK" yields "200" from bytes 9 to 11.
  if (!status.startsWith("HTTP/1.") || status.size() < 12 || status[8] != ' ') return false;
  bool ok = false;
  head.status = status.mid(9, 3).toInt(&ok);
  // A non-numeric code such as "2x0" fails here, and so does "099", which reads as 99.
  if (!ok || head.status < 100 || head.status > 999) return false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    // Lines are split on '\n' and trimmed, so CRLF endings do no harm.
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    // A line with no colon, or one that starts with it, rejects the whole head.
    if (colon <= 0) return false;
    // Names are lower-cased, so "Content-Length" and "content-length" land under the same key.
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    // Repeated headers are joined as one list, as HTTP allows for list-valued fields.
    head.headers[name] = head.headers.contains(name) ? head.headers[name] + ", " + value : value;
  }
  return true;
}

// The exchange over one socket, driven by the socket's signals.
struct Exchange {
  // The full request, written once TLS is up.
  QByteArray request;
  // Points at get's reader parameter, which outlives the await.
  ResponseReader* reader = nullptr;
  // Head bytes gathered until the blank line, then cleared.
  QByteArray buffer;
  HttpHead head;
  // Once set, every further read goes to the body.
  bool headSeen = false;
  bool wanted = false;
  std::optional<qint64> remaining;  // Content-Length still to read
  // The first failure code; later ones are dropped.
  std::optional<QString> failure;
  Completion connected;
  Completion finished;
};

}  // namespace

// Wraps QHostInfo's callback lookup in a task; a lookup error yields an empty list, which
// vettedAddress reports as "invalid_url".
HostResolver systemHostResolver() {
  return [](QString host) -> QCoro::Task<QList<QHostAddress>> {
    auto completion = std::make_shared<Completion>();
    auto result = std::make_shared<QList<QHostAddress>>();
    // The completion is the callback's context, and both shared pointers keep the state alive
    // until the callback runs.
    QHostInfo::lookupHost(host, completion.get(), [completion, result](const QHostInfo& info) {
      if (info.error() == QHostInfo::NoError) *result = info.addresses();
      completion->finish();
    });
    co_await completion->wait();
    co_return *result;
  };
}

GuardedSubscriptionHttp::GuardedSubscriptionHttp(GuardedHttpOptions options)
    : options_(std::move(options)) {}

QCoro::Task<QHostAddress> GuardedSubscriptionHttp::vettedAddress(QString host, AbortSignal& abort) {
  // The lookup runs detached so the time limit can end the wait; a late answer is dropped.
  struct Lookup {
    Completion done;
    QList<QHostAddress> addresses;
  };
  // The state is shared with the detached task, so an answer that arrives after this frame has
  // returned still writes to live memory.
  auto lookup = std::make_shared<Lookup>();
  auto run = [](HostResolver resolver, QString name,
                std::shared_ptr<Lookup> target) -> QCoro::Task<> {
    try {
      target->addresses = co_await resolver(name);
    } catch (...) {
      // The host is part of a subscription address, which the log never shows.
      qCInfo(logSubscriptions).noquote()
          << "subscription host lookup failed:" << failureForLog(std::current_exception());
      // A thrown lookup counts as no addresses, so it ends as "invalid_url", not "network".
      target->addresses.clear();
    }
    target->done.finish();
  };
  QTimer limit;
  limit.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&limit, &QTimer::timeout, &lookup->done, [&timedOut, lookup] {
    timedOut = true;
    // The time limit and an abort only wake the waiter; the lookup itself keeps running.
    lookup->done.finish();
  });
  QObject::connect(&abort, &AbortSignal::abortRequested, &lookup->done,
                   [lookup] { lookup->done.finish(); });
  limit.start(options_.resolveTimeout);
  auto task = run(options_.resolver, host, lookup);
  co_await lookup->done.wait();
  limit.stop();
  // A timeout and an abort both report "network", even if addresses arrived at the same moment.
  if (abort.aborted() || timedOut) fail("network");
  const QList<QHostAddress> addresses = lookup->addresses;
  if (addresses.isEmpty()) fail("invalid_url");
  // Every address must pass, not just the dialled one: a name that resolves to one public and one
  // private address is refused.
  for (const QHostAddress& address : addresses) {
    const bool allowed =
        publicSubscriptionAddress(address) || (options_.allowLoopback && address.isLoopback());
    if (!allowed) fail("invalid_url");
  }
  co_return addresses.first();
}

QCoro::Task<HttpHead> GuardedSubscriptionHttp::get(QUrl url, RequestHeaders headers,
                                                   ResponseReader& reader, AbortSignal& abort) {
  if (url.scheme() != u"https" || url.host().isEmpty()) fail("invalid_url");
  if (abort.aborted()) fail("network");
  const QString host = url.host();
  const int port = url.port(443);
  const QHostAddress vetted = co_await vettedAddress(host, abort);
  if (abort.aborted()) fail("network");
  // dialAddress may change where the connection goes, but the TLS peer name stays the URL's host.
  const QHostAddress dial = options_.dialAddress ? options_.dialAddress(vetted) : vetted;

  auto exchange = std::make_shared<Exchange>();
  exchange->reader = &reader;
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  QByteArray hostHeader = url.host(QUrl::FullyEncoded).toLatin1();
  // An IPv6 literal goes into Host in brackets, and a non-default port is appended, e.g.
  // "[::1]:8443".
  if (hostHeader.contains(':')) hostHeader = '[' + hostHeader + ']';
  if (port != 443) hostHeader += ':' + QByteArray::number(port);
  exchange->request = "GET " + target + " HTTP/1.0\r\nHost: " + hostHeader + "\r\n";
  for (const auto& [name, value] : headers) exchange->request += name + ": " + value + "\r\n";
  // With identity encoding and Connection: close, the body is parsed as raw bytes ending at
  // Content-Length or at the close.
  exchange->request += "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";

  QSslSocket socket;
  // With no proxy, the TCP connection goes to the vetted address itself.
  socket.setProxy(QNetworkProxy::NoProxy);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  if (!options_.extraCaCertificates.isEmpty()) ssl.addCaCertificates(options_.extraCaCertificates);
  // Extra CA certificates are added to the default roots; peer verification stays on either way.
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket.setSslConfiguration(ssl);
  socket.setReadBufferSize(kPieceSize);

  Exchange& ex = *exchange;
  // The single exit for every outcome: the first failure wins, later calls do nothing, and both
  // completions finish so the await ends. std::nullopt is a normal end, including when the reader
  // declines.
  const auto finishWith = [&ex, &socket](std::optional<QString> failure) {
    if (ex.finished.done()) return;
    if (failure && !ex.failure) ex.failure = failure;
    // The socket is aborted even on success, so no more data signals arrive.
    socket.abort();
    ex.connected.finish();
    ex.finished.finish();
  };
  const auto readBody = [&ex, &finishWith](QByteArray bytes) {
    if (ex.remaining) {
      // Bytes past Content-Length are cut off: with 10 remaining, a 25-byte piece delivers 10 and
      // leaves 0, which ends the exchange.
      if (bytes.size() > *ex.remaining) bytes.truncate(*ex.remaining);
      *ex.remaining -= bytes.size();
    }
    // A reader that returns false from piece stops the download without a failure.
    if (!bytes.isEmpty() && !ex.reader->piece(bytes)) {
      finishWith(std::nullopt);
      return;
    }
    if (ex.remaining && *ex.remaining == 0) finishWith(std::nullopt);
  };
  const auto onData = [&ex, &socket, &finishWith, &readBody] {
    // Drains everything already buffered, because one readyRead may cover several reads.
    while (!ex.finished.done() && socket.bytesAvailable() > 0) {
      QByteArray bytes = socket.read(kPieceSize);
      if (ex.headSeen) {
        readBody(std::move(bytes));
        continue;
      }
      ex.buffer += bytes;
      const qsizetype end = ex.buffer.indexOf("\r\n\r\n");
      if (end < 0) {
        // A head that still has no blank line past kHeadLimit is refused rather than buffered
        // further.
        if (ex.buffer.size() > GuardedSubscriptionHttp::kHeadLimit)
          finishWith(QStringLiteral("network"));
        continue;
      }
      // A head longer than kHeadLimit fails even when its blank line arrived in the same read.
      if (end > GuardedSubscriptionHttp::kHeadLimit ||
          !parseHead(QByteArrayView(ex.buffer).first(end), ex.head)) {
        finishWith(QStringLiteral("network"));
        return;
      }
      ex.headSeen = true;
      if (const auto length = ex.head.headers.find("content-length");
          length != ex.head.headers.end()) {
        bool ok = false;
        const qint64 value = length->toLongLong(&ok);
        // A length that does not parse, or a negative one, fails; without the header the body runs
        // until the connection closes.
        if (!ok || value < 0) {
          finishWith(QStringLiteral("network"));
          return;
        }
        ex.remaining = value;
      }
      // The reader sees the head before any body byte; declining ends normally, and get still
      // returns the head.
      ex.wanted = ex.reader->head(ex.head);
      if (!ex.wanted) {
        finishWith(std::nullopt);
        return;
      }
      // Bytes after the blank line in the same read are the start of the body.
      QByteArray rest = ex.buffer.mid(end + 4);
      ex.buffer.clear();
      readBody(std::move(rest));
    }
  };

  // Every connection below uses this as its context, so none fires after get returns and its
  // locals are gone.
  QObject context;  // connections end with this frame
  QTimer connectLimit;
  connectLimit.setSingleShot(true);
  QObject::connect(&connectLimit, &QTimer::timeout, &context,
                   [&finishWith] { finishWith(QStringLiteral("network")); });
  QObject::connect(&socket, &QSslSocket::encrypted, &context, [&ex, &socket, &connectLimit] {
    connectLimit.stop();
    socket.write(ex.request);
    // The request is written only after the handshake, so it never goes out before encryption.
    ex.connected.finish();
  });
  QObject::connect(&socket, &QSslSocket::readyRead, &context, onData);
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &context,
                   [&ex, &socket, &finishWith, &onData](QAbstractSocket::SocketError error) {
                     // A close after the head ends normally once pending bytes are drained; it
                     // fails only if some of a Content-Length is still unread.
                     if (error == QAbstractSocket::RemoteHostClosedError && ex.headSeen) {
                       onData();
                       // The end of a body without a length is the end of the connection.
                       finishWith(ex.remaining && *ex.remaining > 0
                                      ? std::optional(QStringLiteral("network"))
                                      : std::nullopt);
                       return;
                     }
                     (void)socket;
                     // Every other socket or TLS error ends as "network".
                     finishWith(QStringLiteral("network"));
                   });
  QObject::connect(&socket, &QAbstractSocket::disconnected, &context, [&ex, &finishWith, &onData] {
    // Buffered bytes may still complete the head, so they are read before deciding; a close with
    // no head fails.
    if (!ex.headSeen) onData();
    if (!ex.headSeen) {
      finishWith(QStringLiteral("network"));
      return;
    }
    onData();
    finishWith(ex.remaining && *ex.remaining > 0 ? std::optional(QStringLiteral("network"))
                                                 : std::nullopt);
  });
  // An abort ends the exchange with "network" at any stage.
  QObject::connect(&abort, &AbortSignal::abortRequested, &context,
                   [&finishWith] { finishWith(QStringLiteral("network")); });

  connectLimit.start(options_.connectTimeout);
  // The vetted address is dialled directly; the host name is only for TLS.
  socket.connectToHostEncrypted(dial.toString(), quint16(port), host);
  // Resumes only after finishWith; the result is then read from the Exchange.
  co_await ex.finished.wait();
  connectLimit.stop();
  if (ex.failure) throw SubscriptionFailure(*ex.failure);
  if (!ex.headSeen) fail("network");
  // The body has already gone to the reader; only the head is returned.
  co_return ex.head;
}

}  // namespace zelmor
