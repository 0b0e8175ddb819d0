/*
 * Prefixes each logical key with the namespace and hands the operation to the shared backend,
 * turning text values into UTF-8 bytes and back.
 */
#include "core/storage/keystore_secret_store.hpp"

#include <utility>

namespace zelmor {

KeystoreSecretStore::KeystoreSecretStore(std::shared_ptr<SecretBackend> backend, QString ns)
    : backend_(std::move(backend)), namespace_(std::move(ns)) {}

QString KeystoreSecretStore::fullKey(const QString& key) const {
  // With namespace "accounts" and key "token", the full key is "zelmor.v1.accounts.token".
  return QStringLiteral("zelmor.v1.") + namespace_ + QLatin1Char('.') + key;
}

QCoro::Task<std::optional<QString>> KeystoreSecretStore::read(QString key) {
  // The backend outlives the call even if this store is dropped meanwhile.
  auto backend = backend_;
  auto bytes = co_await backend->read(fullKey(key));
  // An absent entry stays absent; backend errors pass through unchanged.
  if (!bytes) co_return std::nullopt;
  co_return QString::fromUtf8(*bytes);
}

QCoro::Task<> KeystoreSecretStore::write(QString key, QString value) {
  auto backend = backend_;
  co_await backend->write(fullKey(key), value.toUtf8());
}

QCoro::Task<> KeystoreSecretStore::remove(QString key) {
  auto backend = backend_;
  co_await backend->remove(fullKey(key));
}

}  // namespace zelmor
