#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace zelmor {

// A failure of the platform's secure store. The message is a short fixed text naming the
// operation; it never holds a key's value.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One per-user secure key-value store of the platform, addressed by full keys
// ("zelmor.v1.<namespace>.<key>").
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual QCoro::Task<std::optional<QByteArray>> read(QString fullKey) = 0;
  virtual QCoro::Task<> write(QString fullKey, QByteArray value) = 0;
  virtual QCoro::Task<> remove(QString fullKey) = 0;
};

}  // namespace zelmor
