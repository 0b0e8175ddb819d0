#include "core/api/http_native_api.hpp"

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include "core/api/api_failure.hpp"

namespace zelmor {

namespace {

constexpr qint64 kReadBufferSize = 64 * 1024;

ApiFailureKind kindForStatus(int status) {
  switch (status) {
    case 401:
      return ApiFailureKind::unauthorized;
    case 403:
      return ApiFailureKind::forbidden;
    case 404:
      return ApiFailureKind::notFound;
    case 409:
    case 410:
      return ApiFailureKind::conflict;
    case 429:
      return ApiFailureKind::throttled;
    default:
      return ApiFailureKind::unavailable;
  }
}

std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value) {
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]+"));
  const QString text = QString::fromLatin1(value);
  if (!digits.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong seconds = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::optional<QString> errorCode(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue error = document.object().value(u"error");
  if (!error.isObject()) return std::nullopt;
  const QJsonValue code = error.toObject().value(u"code");
  if (!code.isString() || !isKnownErrorCode(code.toString())) return std::nullopt;
  return code.toString();
}

QString encodeQuery(const ApiQuery& query) {
  QStringList pairs;
  pairs.reserve(query.size());
  for (const auto& [name, value] : query) {
    pairs.append(
        QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
  }
  return pairs.join(u'&');
}

// What the exchange has read so far. Filled from the reply's signals, read once it finished.
struct ReplyState {
  QByteArray body;
  bool limitReached = false;
  bool wrongContentType = false;
  bool timedOut = false;
};

// The service protocol uses no cookies. Qt's manager keeps every cookie a response sets and sends
// it back, also across a sign-out, which would link one session to the next: this jar stores
// none and offers none.
class NoCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

int statusOf(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() ? status.toInt() : 0;
}

bool isSuccess(int status) {
  return status >= 200 && status < 300;
}

bool isJsonContent(const QNetworkReply& reply) {
  return reply.rawHeader("content-type").toLower().startsWith("application/json");
}

// Aborting runs the reply's finished signal, which resumes the awaiting coroutine and may end
// it; posting the abort keeps that from happening inside our own signal handlers.
void abortLater(QNetworkReply& reply) {
  QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// Moves what has arrived into the body, stopping the exchange when the next chunk would pass
// the cap for this status or when a success body is of a type that is never read.
void takeAvailable(QNetworkReply& reply, ReplyState& state) {
  if (state.limitReached || state.wrongContentType) return;
  const int status = statusOf(reply);
  if (status == 0) return;
  if (isSuccess(status) && status != 204 && !isJsonContent(reply)) {
    state.wrongContentType = true;
    abortLater(reply);
    return;
  }
  const qint64 limit =
      isSuccess(status) ? HttpNativeApi::kSuccessBodyLimit : HttpNativeApi::kErrorBodyLimit;
  const qint64 available = reply.bytesAvailable();
  if (state.body.size() + available > limit) {
    state.limitReached = true;
    abortLater(reply);
    return;
  }
  state.body += reply.read(available);
}

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
  }
};

}  // namespace

struct HttpNativeApi::Call {
  QByteArray method;
  QString path;
  bool authenticated = true;
  std::optional<ApiQuery> query;
  std::optional<QJsonObject> body;
  std::optional<QString> idempotencyKey;
};

HttpNativeApi::HttpNativeApi(std::optional<QUrl> base, TokenSource tokenSource,
                             HttpNativeApiOptions options)
    : base_(std::move(base)),
      tokenSource_(std::move(tokenSource)),
      options_(std::move(options)),
      network_(options_.network ? std::move(options_.network)
                                : std::make_unique<QNetworkAccessManager>()) {
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // The manager owns the jar.
  network_->setCookieJar(new NoCookieJar);
}

HttpNativeApi::~HttpNativeApi() = default;

bool HttpNativeApi::isValidBase(const QUrl& base) {
  return base.isValid() && base.scheme() == u"https" && base.userInfo().isEmpty() &&
         !base.host().isEmpty() && base.port(443) == 443 &&
         base.path(QUrl::FullyEncoded) == u"/api/app/v1/" && !base.hasQuery() &&
         !base.hasFragment();
}

bool HttpNativeApi::isValidPath(const QString& path) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(u"[a-zA-Z0-9_-]+(/[a-zA-Z0-9_-]+)*"));
  return pattern.match(path).hasMatch();
}

// Plain functions handing their call to one coroutine: building the call inside a co_await
// expression trips a temporaries bug of GCC 12's coroutines.
QCoro::Task<QJsonObject> HttpNativeApi::get(QString path, bool authenticated,
                                            std::optional<ApiQuery> query) {
  Call call{"GET", std::move(path), authenticated, std::move(query), std::nullopt, std::nullopt};
  return send(std::move(call));
}

QCoro::Task<QJsonObject> HttpNativeApi::post(QString path, QJsonObject body, bool authenticated,
                                             std::optional<QString> idempotencyKey) {
  Call call{"POST",       std::move(path), authenticated,
            std::nullopt, std::move(body), std::move(idempotencyKey)};
  return send(std::move(call));
}

QCoro::Task<QJsonObject> HttpNativeApi::send(Call call) {
  if (!base_) throw ApiFailure(ApiFailureKind::unavailable);
  if (!isValidBase(*base_) || !isValidPath(call.path)) {
    throw ApiFailure(ApiFailureKind::invalidResponse);
  }

  std::optional<QString> token;
  if (call.authenticated) {
    token = co_await tokenSource_();
    if (!token || token->isEmpty()) throw ApiFailure(ApiFailureKind::unauthorized);
  }

  QUrl url = base_->resolved(QUrl(call.path));
  if (call.query) url.setQuery(encodeQuery(*call.query), QUrl::TolerantMode);

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader("Accept", "application/json");
  if (token) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  if (call.idempotencyKey) request.setRawHeader("Idempotency-Key", call.idempotencyKey->toUtf8());
  if (!options_.extraCaCertificates.isEmpty()) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(options_.extraCaCertificates);
    request.setSslConfiguration(ssl);
  }

  QByteArray payload;
  if (call.body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    payload = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
  }

  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
      call.method == "GET" ? network_->get(request) : network_->post(request, payload));
  // Keeps Qt from buffering more than a chunk ahead of the caps below.
  reply->setReadBufferSize(kReadBufferSize);

  ReplyState state;
  // Connections die with this context, so nothing calls into the frame after it is gone.
  QObject context;
  QNetworkReply* raw = reply.get();
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &context, [raw, &state] {
    state.timedOut = true;
    abortLater(*raw);
  });
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &context,
                   [raw, &state] { takeAvailable(*raw, state); });
  QObject::connect(raw, &QNetworkReply::readyRead, &context,
                   [raw, &state] { takeAvailable(*raw, state); });
  deadline.start(options_.timeout);

  if (!raw->isFinished()) co_await raw;
  deadline.stop();
  takeAvailable(*raw, state);

  // The time-out aborts the request; like a broken connection it is a network failure.
  if (state.timedOut) throw ApiFailure(ApiFailureKind::network);
  const int status = statusOf(*raw);
  if (status == 0) throw ApiFailure(ApiFailureKind::network);

  if (isSuccess(status)) {
    if (status == 204) co_return QJsonObject{};
    if (state.wrongContentType || state.limitReached) {
      throw ApiFailure(ApiFailureKind::invalidResponse);
    }
    if (raw->error() != QNetworkReply::NoError) throw ApiFailure(ApiFailureKind::network);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(state.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
      throw ApiFailure(ApiFailureKind::invalidResponse);
    }
    co_return document.object();
  }

  throw ApiFailure(kindForStatus(status), errorCode(state.body),
                   parseRetryAfter(raw->rawHeader("retry-after")));
}

}  // namespace zelmor
