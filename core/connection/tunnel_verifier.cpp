/*
 * Races connectivity checks through the tunnel and reports whether any of them reached the
 * internet. raceTunnelChecks starts the checks one after another on timers. They share one Race
 * record that collects their outcomes, and a limit timer ends the race with false. TunnelVerifier
 * builds one check per configured address, each with its own network client, runs the race over
 * them, then aborts replies still in flight. asOperation wraps a copy of the verifier as a plain
 * callable.
 */
#include "core/connection/tunnel_verifier.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

#include "core/async/one_shot.hpp"
#include "core/diagnostics/log.hpp"

namespace zelmor {

namespace {

// State shared by the race driver and every running check; running checks hold it by shared
// pointer, timers only by weak pointer.
struct Race {
  std::shared_ptr<OneShot<bool>> result = OneShot<bool>::make();
  std::size_t total = 0;
  // Checks that ended with false or threw; once this equals total, the race ends with false.
  std::size_t counted = 0;
  // Timers of checks not yet started and of the limit die with this object.
  std::unique_ptr<QObject> timers = std::make_unique<QObject>();
};

void runCheck(const std::shared_ptr<Race>& race, TunnelCheck check) {
  // race and check are parameters of the coroutine, not captures of the temporary lambda, so they
  // are kept in the coroutine's frame and stay alive while the check runs.
  [](std::shared_ptr<Race> race, TunnelCheck check) -> QCoro::Task<> {
    bool ok = false;
    try {
      ok = co_await check();
    } catch (...) {
      qCInfo(logConnection).noquote()
          << "tunnel check failed:" << failureForLog(std::current_exception());
      ok = false;
    }
    // One success ends the race at once; a failure only counts, so with two checks the race yields
    // false only after both have failed.
    if (ok) {
      race->result->complete(true);
    } else if (++race->counted == race->total) {
      race->result->complete(false);
    }
  }(race, std::move(check));
}

}  // namespace

QCoro::Task<bool> raceTunnelChecks(std::vector<TunnelCheck> checks, TunnelRaceTiming timing) {
  // With no checks the result is false at once, and no timer is started.
  if (checks.empty()) co_return false;
  auto race = std::make_shared<Race>();
  race->total = checks.size();
  // The timer holds a weak pointer, so it never keeps the race alive; parenting it to timers means
  // destroying that object cancels it.
  QTimer::singleShot(timing.limit, race->timers.get(), [weak = std::weak_ptr<Race>(race)] {
    if (auto r = weak.lock()) r->result->complete(false);
  });
  // Check k starts at k × stagger: with the default 250 ms, the second check starts at 250 ms and
  // the third at 500 ms; the first starts right below without a timer.
  for (std::size_t k = 1; k < checks.size(); ++k) {
    QTimer::singleShot(timing.stagger * static_cast<int>(k), race->timers.get(),
                       [weak = std::weak_ptr<Race>(race), check = checks[k]] {
                         auto r = weak.lock();
                         // A check whose turn comes after the race has ended is not started.
                         if (r && !r->result->done()) runCheck(r, check);
                       });
  }
  runCheck(race, checks.front());
  const bool result = co_await race->result->wait();
  // Destroying the timer parent cancels the limit timer and any stagger timers still pending.
  race->timers.reset();
  co_return result;
}

TunnelVerifier::TunnelVerifier(Options options) : options_(std::move(options)) {}

std::function<QCoro::Task<bool>()> TunnelVerifier::asOperation() const {
  // Captures a copy of the verifier, so the operation does not depend on this object staying
  // alive.
  return [self = *this]() { return self.verifyTunnelInternet(); };
}

QCoro::Task<bool> TunnelVerifier::verifyTunnelInternet() const {
  // Each check has its own client, so closing them at the end drops its connections at once
  // instead of leaving them to a shared pool that outlives the tunnel.
  std::vector<std::shared_ptr<QNetworkAccessManager>> clients;
  std::vector<TunnelCheck> checks;
  // Copied into the coroutine frame so the checks and the race read the options from here, not
  // through this.
  const Options options = options_;
  for (const QUrl& address : options.addresses) {
    // Deleted later: the last reference may go while one of its replies is still finishing.
    std::shared_ptr<QNetworkAccessManager> client(
        new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); });
    // Redirects are not followed, so a portal's redirect ends as a 3xx status and the check fails.
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    clients.push_back(client);
    checks.push_back([client, address, options]() -> QCoro::Task<bool> {
      QNetworkRequest request(address);
      request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::ManualRedirectPolicy);
      // Always goes to the network: a cached 204 would prove nothing about the tunnel.
      request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
      request.setTransferTimeout(static_cast<int>(options.connectionTimeout.count()));
      if (!options.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(options.extraCaCertificates);
        request.setSslConfiguration(ssl);
      }
      // QPointer becomes null if the reply is deleted during the wait, which the following test
      // catches.
      QPointer<QNetworkReply> reply = client->get(request);
      if (!reply->isFinished()) co_await reply.data();
      if (!reply) co_return false;
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // Any other status, 200 included, counts as a failure.
      const bool ok = reply->error() == QNetworkReply::NoError && status == 204;
      // The check's address is a fixed public one, but its query is not logged all the same.
      if (!ok) {
        qCInfo(logConnection).noquote()
            << "tunnel check to" << address.host() << "failed: network error" << reply->error()
            << "status" << status;
      }
      reply->deleteLater();
      co_return ok;
    });
  }
  const bool result = co_await raceTunnelChecks(std::move(checks), options.race);
  if (!result) qCWarning(logConnection) << "no tunnel check reached the internet in time";
  // Aborts the replies of slower checks still running, so their connections end now.
  for (const auto& client : clients) {
    for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) reply->abort();
  }
  co_return result;
}

}  // namespace zelmor
