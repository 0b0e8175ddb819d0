#pragma once

#include <memory>

#include "core/storage/secret_backend.hpp"
#include "core/storage/secret_store.hpp"

namespace zelmor {

// SecretStore over the platform store, keeping one namespace apart from the others: a logical
// key is stored as "zelmor.v1." + namespace + "." + key.
class KeystoreSecretStore final : public SecretStore {
 public:
  KeystoreSecretStore(std::shared_ptr<SecretBackend> backend, QString ns);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

  QString fullKey(const QString& key) const;
  const QString& storeNamespace() const { return namespace_; }

 private:
  std::shared_ptr<SecretBackend> backend_;
  QString namespace_;
};

}  // namespace zelmor
