#pragma once

#include <QString>

#include "core/storage/secret_backend.hpp"

namespace zelmor {

// The desktop keyring (Secret Service on Linux) through QtKeychain. Never falls back to plain
// settings files: where no keyring runs, UserFileSecretBackend is chosen instead.
class KeyringSecretBackend final : public SecretBackend {
 public:
  explicit KeyringSecretBackend(QString service = QStringLiteral("zelmor"));

  QCoro::Task<std::optional<QByteArray>> read(QString fullKey) override;
  QCoro::Task<> write(QString fullKey, QByteArray value) override;
  QCoro::Task<> remove(QString fullKey) override;

 private:
  QString service_;
};

}  // namespace zelmor
