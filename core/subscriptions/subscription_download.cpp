/*
 * Fetches a subscription body through any SubscriptionHttp and follows redirects by hand.
 * download() loops over requests with a fresh BodyCollector each time, resolves each Location
 * against the current address, and accepts it only within the first address's origin. A 200 answer
 * is checked for HTML and size, then decoded. downloadSubscription() wraps the loop in a
 * single-shot timer that fires the shared AbortSignal, and turns every failure other than
 * SubscriptionFailure into "network".
 */
#include "core/subscriptions/subscription_download.hpp"

#include <QTimer>

#include "core/diagnostics/log.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"

namespace zelmor {
namespace {

constexpr int kMaxRequests = 4;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Origin {
  QString scheme;
  QString host;
  int port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

Origin originOf(const QUrl& url) {
  return Origin{url.scheme(), url.host(), url.port(443)};
}

// Keeps the body of a 200 answer that is not HTML, up to the cap.
class BodyCollector final : public ResponseReader {
 public:
  bool head(const HttpHead& head) override {
    // Every non-200 head is refused, so redirect and error bodies are never read.
    if (head.status != 200) return false;
    if (head.headers.value("content-type").toLower().contains("html")) {
      html = true;
      return false;
    }
    return true;
  }
  bool piece(QByteArrayView bytes) override {
    // The cap is checked before appending, so the body never exceeds it: a piece that would cross
    // it sets tooLarge and ends the exchange.
    if (body.size() + bytes.size() > kSubscriptionBodyLimit) {
      tooLarge = true;
      return false;
    }
    body.append(bytes);
    return true;
  }

  QByteArray body;
  bool html = false;
  bool tooLarge = false;
};

QCoro::Task<DownloadedSubscription> download(SubscriptionHttp& http, QUrl url, AbortSignal& abort) {
  const Origin origin = originOf(url);
  const RequestHeaders headers{{"User-Agent", "Zelmor/0.13.3"},
                               {"Accept", "text/plain, application/json"}};
  QUrl current = url;
  // request counts from 1, and a redirect in answer to the fourth request fails, so at most three
  // redirects are followed.
  for (int request = 1;; ++request) {
    BodyCollector collector;
    const HttpHead head = co_await http.get(current, headers, collector, abort);
    if (isRedirect(head.status)) {
      if (request == kMaxRequests) throw SubscriptionFailure(QStringLiteral("redirect"));
      const QByteArray location = head.headers.value("location");
      if (location.isEmpty()) throw SubscriptionFailure(QStringLiteral("redirect"));
      const QUrl next =
          subscriptionUrl(current.resolved(QUrl(QString::fromUtf8(location))).toString());
      // The target is compared with the first address's origin, not with the previous hop's.
      if (!(originOf(next) == origin)) throw SubscriptionFailure(QStringLiteral("redirect"));
      current = next;
      continue;
    }
    if (head.status == 200) {
      // HTML is checked before size. A body that is not valid UTF-8 fails as "network".
      if (collector.html) throw SubscriptionFailure(QStringLiteral("invalid_content"));
      if (collector.tooLarge) throw SubscriptionFailure(QStringLiteral("too_large"));
      auto text = decodeUtf8Strict(collector.body);
      if (!text) throw SubscriptionFailure(QStringLiteral("network"));
      co_return DownloadedSubscription{std::move(*text), head.headers};
    }
    if (head.status == 401 || head.status == 403) {
      throw SubscriptionFailure(QStringLiteral("unauthorized"));
    }
    // Every other status, including 1xx, 204 and 304, ends as "http_error".
    throw SubscriptionFailure(QStringLiteral("http_error"));
  }
}

}  // namespace

QCoro::Task<DownloadedSubscription> downloadSubscription(SubscriptionHttp& http, QUrl url,
                                                         std::chrono::milliseconds limit) {
  AbortSignal abort;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &abort, [&abort] { abort.abort(); });
  deadline.start(limit);
  // The deadline is stopped on every path, so it cannot fire after the download has ended.
  try {
    auto result = co_await download(http, std::move(url), abort);
    deadline.stop();
    co_return result;
  } catch (const SubscriptionFailure&) {
    deadline.stop();
    throw;
  } catch (...) {
    deadline.stop();
    qCInfo(logSubscriptions).noquote()
        << "subscription download failed:" << failureForLog(std::current_exception());
    throw SubscriptionFailure(QStringLiteral("network"));
  }
}

}  // namespace zelmor
