#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "core/commerce/commerce_repository.hpp"
#include "core/remote_config/remote_config.hpp"

namespace zelmor {

// launchCheckout: hands a purchase or a renewal over to the service's bot. Screens start it
// through launch(); C++ callers (the renewal action) await run().
class Checkout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")

 public:
  struct Dependencies {
    // The configuration in use (the built-in default when none could be loaded).
    std::function<QCoro::Task<RemoteConfig>()> remoteConfig;
    std::shared_ptr<CommerceRepository> repository;
    // Opens a link with the system; false when it could not.
    std::function<bool(const QUrl&)> launcher;
    std::function<QDateTime()> utcNow;
    qint64 versionCode = 0;
  };

  explicit Checkout(Dependencies dependencies, QObject* parent = nullptr);

  // Asks the service for the bot link and opens it. FormatError "Checkout disabled" unless the
  // configuration is valid now, not in maintenance, has bot checkout on and accepts this
  // version; "Unable to launch" when the link cannot be opened; createIntent's failures.
  QCoro::Task<> run(std::optional<QString> accountId, std::optional<QString> productId);

  // For screens: starts run() for a product or an account (an empty text is none) and reports
  // its end through finished().
  Q_INVOKABLE void launch(const QString& productId, const QString& accountId = QString());

 signals:
  // `error` is empty on success, else the failure for showSafeError.
  void finished(const QString& productId, const QString& accountId, const QVariant& error);

 private:
  QCoro::Task<> launchTask(QString productId, QString accountId);

  Dependencies d_;
};

}  // namespace zelmor
