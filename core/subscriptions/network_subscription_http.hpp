#pragma once

#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <memory>

#include "core/subscriptions/subscription_http.hpp"

namespace zelmor {

// The ordinary HTTPS client of local subscriptions, over Qt Network with the system's
// certificate checks. Redirects are never followed here; the download follows them by hand.
class NetworkSubscriptionHttp final : public SubscriptionHttp {
 public:
  // `network` may be given by tests (to reach a local server); a plain one otherwise.
  // `extraCaCertificates` are added to the trusted roots (the demo service's CA only).
  explicit NetworkSubscriptionHttp(QList<QSslCertificate> extraCaCertificates = {},
                                   std::unique_ptr<QNetworkAccessManager> network = nullptr);
  ~NetworkSubscriptionHttp() override;

  QCoro::Task<HttpHead> get(QUrl url, RequestHeaders headers, ResponseReader& reader,
                            AbortSignal& abort) override;

 private:
  QList<QSslCertificate> extraCaCertificates_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace zelmor
