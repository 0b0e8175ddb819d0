#pragma once

#include <QMap>
#include <QString>

#include <optional>

#include "core/storage/secret_store.hpp"

namespace zelmor::test {

// A SecretStore in memory whose operations complete at once, for tests that need a session and
// an installation id but not the platform store.
class MemorySecretStore : public SecretStore {
 public:
  QMap<QString, QString> values;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    values.remove(key);
    co_return;
  }
};

}  // namespace zelmor::test
