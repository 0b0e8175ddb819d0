#pragma once

#include <QString>

#include "core/storage/secret_backend.hpp"

namespace zelmor {

// Secrets as files in a directory that only the user may enter (0700), one owner-only (0600)
// file per key, each sealed by the platform (DPAPI on Windows). Writes replace a file
// atomically, so a crash leaves the old value or the new one, never half of either. Values may
// be megabytes (stored subscriptions).
class UserFileSecretBackend final : public SecretBackend {
 public:
  explicit UserFileSecretBackend(QString directory);

  QCoro::Task<std::optional<QByteArray>> read(QString fullKey) override;
  QCoro::Task<> write(QString fullKey, QByteArray value) override;
  QCoro::Task<> remove(QString fullKey) override;

  // The per-user default: "secrets" under the application's per-user data location.
  static QString defaultDirectory();
  QString pathFor(const QString& fullKey) const;

 private:
  void ensureDirectory() const;

  QString directory_;
};

}  // namespace zelmor
