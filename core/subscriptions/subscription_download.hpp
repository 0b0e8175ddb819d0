#pragma once

#include <QString>
#include <QUrl>

#include <chrono>

#include "core/subscriptions/subscription_http.hpp"

namespace zelmor {

struct DownloadedSubscription {
  QString body;
  HttpHeaders headers;  // names in lower case
};

// Downloads an accepted subscription address: at most four GET requests, redirects followed by
// hand within the first address's origin, HTML refused, the body read in pieces up to 4 MiB and
// decoded as strict UTF-8, everything within one overall time limit. Fails only with
// SubscriptionFailure.
QCoro::Task<DownloadedSubscription> downloadSubscription(
    SubscriptionHttp& http, QUrl url, std::chrono::milliseconds limit = std::chrono::seconds(25));

}  // namespace zelmor
