#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace zelmor {

// One check of a race: yields true when it proves internet access; a failure counts as false.
using TunnelCheck = std::function<QCoro::Task<bool>()>;

struct TunnelRaceTiming {
  std::chrono::milliseconds stagger{250};
  std::chrono::milliseconds limit{12000};
};

// Starts check k at k × stagger and ends with true at the first check that yields true, with
// false once every check has failed or when the limit passes. Checks not yet started when the
// race ends never start; later results are ignored.
QCoro::Task<bool> raceTunnelChecks(std::vector<TunnelCheck> checks, TunnelRaceTiming timing = {});

// Proves that traffic flows through the tunnel: the tunnel has taken over the default routes,
// so a correct answer of a public connectivity check can only have come through it.
class TunnelVerifier {
 public:
  struct Options {
    // In this order: a large search engine operator's static-content host, then a large CDN
    // operator's captive-portal host; both answer "/generate_204" with an empty 204.
    std::vector<QUrl> addresses{QUrl(QStringLiteral("https://www.gstatic.com/generate_204")),
                                QUrl(QStringLiteral("https://cp.cloudflare.com/generate_204"))};
    std::chrono::milliseconds connectionTimeout{10000};
    TunnelRaceTiming race;
    // Extra trusted roots on top of the system's (the demo world's CA); empty normally.
    QList<QSslCertificate> extraCaCertificates;
  };

  explicit TunnelVerifier(Options options);
  TunnelVerifier() : TunnelVerifier(Options{}) {}

  // true exactly when one address answered 204 in time; never fails.
  QCoro::Task<bool> verifyTunnelInternet() const;

  // tunnelVerifierProvider's value: the operation itself.
  std::function<QCoro::Task<bool>()> asOperation() const;

 private:
  Options options_;
};

}  // namespace zelmor
