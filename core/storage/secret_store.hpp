#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace zelmor {

// Text values kept in the per-user secure store. Failures of the platform store reach the caller
// unchanged (as SecretStoreError).
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // `delete` in the service's words.
  virtual QCoro::Task<> remove(QString key) = 0;
};

}  // namespace zelmor
