#pragma once

#include <QHostAddress>
#include <QSslCertificate>

#include <chrono>
#include <functional>

#include "core/subscriptions/subscription_http.hpp"

namespace zelmor {

// The host's addresses (all families); empty when the lookup failed.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
// The system's resolver.
HostResolver systemHostResolver();

struct GuardedHttpOptions {
  HostResolver resolver = systemHostResolver();
  std::chrono::milliseconds resolveTimeout{std::chrono::seconds(5)};
  // Covers the TCP connection and the TLS handshake.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // Extra trusted roots (the demo service's CA only).
  QList<QSslCertificate> extraCaCertificates;
  // Demo builds only: loopback answers are accepted too, so the local dev service's
  // subscription addresses can be reached. Private and other special ranges stay refused.
  bool allowLoopback = false;
  // Tests only: where a vetted address is actually dialled (a public test address is mapped to
  // the loopback server). Empty: the vetted address itself.
  std::function<QHostAddress(const QHostAddress&)> dialAddress;
};

// pinnedSubscriptionClient: the client of bot-linked subscriptions. It resolves the host
// itself, refuses the host when any answer is not a public address, connects to the first
// vetted address (never through a proxy) and runs TLS with the host name for name indication
// and certificate checks. So a host name cannot be pointed at a private address between the
// check and the connection.
//
// Requests are HTTP/1.0 with "Connection: close": the body then ends with the connection or
// its Content-Length, with no chunked framing to decode.
class GuardedSubscriptionHttp final : public SubscriptionHttp {
 public:
  explicit GuardedSubscriptionHttp(GuardedHttpOptions options = {});

  QCoro::Task<HttpHead> get(QUrl url, RequestHeaders headers, ResponseReader& reader,
                            AbortSignal& abort) override;

  // Largest response head read before the exchange is refused.
  static constexpr qsizetype kHeadLimit = 64 * 1024;

 private:
  QCoro::Task<QHostAddress> vettedAddress(QString host, AbortSignal& abort);

  GuardedHttpOptions options_;
};

}  // namespace zelmor
