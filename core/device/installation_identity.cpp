#include "core/device/installation_identity.hpp"

#include <QRegularExpression>

#include <utility>

#include "core/device/random_secret.hpp"

namespace zelmor {

InstallationIdentity::InstallationIdentity(std::shared_ptr<SecretStore> store)
    : store_(std::move(store)) {}

bool InstallationIdentity::isWellFormed(const QString& id) {
  // Anchored as a whole: "$" alone would also accept a stored id that ends in a line feed.
  static const QRegularExpression kForm(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));
  return kForm.match(id).hasMatch();
}

QCoro::Task<QString> InstallationIdentity::getOrCreate() {
  return load_.get([store = store_] { return lookup(store); });
}

QCoro::Task<QString> InstallationIdentity::lookup(std::shared_ptr<SecretStore> store) {
  const QString key = QString::fromLatin1(kKey);
  if (auto stored = co_await store->read(key); stored && isWellFormed(*stored)) {
    co_return *stored;
  }
  // Nothing stored, or a value of the wrong form: replace it.
  QString id = randomSecret();
  co_await store->write(key, id);
  co_return id;
}

}  // namespace zelmor
