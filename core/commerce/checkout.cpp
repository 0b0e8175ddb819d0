/*
 * launch starts launchTask without waiting for it. launchTask turns empty texts into absent
 * values, awaits run and reports the end through finished. run checks the remote configuration
 * first and only then hands the repository's link to the launcher.
 */
#include "core/commerce/checkout.hpp"

#include <QPointer>

#include "core/async/async_state_holder.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

Checkout::Checkout(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)) {}

QCoro::Task<> Checkout::run(std::optional<QString> accountId, std::optional<QString> productId) {
  // Copies: the object may go while the coroutine waits.
  const Dependencies d = d_;
  const RemoteConfig config = co_await d.remoteConfig();
  // Feature off, a configuration not valid now, maintenance or a version below minAppVersionCode
  // each stop checkout before any request.
  if (!config.enabled(Feature::botCheckout) || !config.validAt(d.utcNow()) || config.maintenance ||
      config.minAppVersionCode > d.versionCode) {
    throw FormatError("Checkout disabled");
  }
  const QUrl link = co_await d.repository->createIntent(std::move(accountId), std::move(productId));
  if (!d.launcher(link)) throw FormatError("Unable to launch");
}

void Checkout::launch(const QString& productId, const QString& accountId) {
  launchTask(productId, accountId);
}

QCoro::Task<> Checkout::launchTask(QString productId, QString accountId) {
  QPointer<Checkout> alive(this);
  std::exception_ptr failure;
  try {
    // Named arguments: GCC 12 destroys temporaries inside a co_await expression twice.
    std::optional<QString> account;
    if (!accountId.isEmpty()) account = accountId;
    std::optional<QString> product;
    if (!productId.isEmpty()) product = productId;
    co_await run(std::move(account), std::move(product));
  } catch (...) {
    failure = std::current_exception();
    qCWarning(logApp).noquote() << "checkout failed:" << failureForLog(failure);
  }
  // The QPointer is null when the Checkout was destroyed during run, and then no signal is
  // emitted.
  if (!alive) co_return;
  emit finished(productId, accountId, failure ? QVariant::fromValue(failure) : QVariant());
}

}  // namespace zelmor
