#pragma once

#include <QMap>
#include <QTimer>

#include <coroutine>
#include <stdexcept>

#include "core/storage/secret_store.hpp"

namespace zelmor::test {

// An in-memory SecretStore whose operations complete on a later turn of the event loop (as the
// platform stores do), with switches for failures.
class FakeSecretStore final : public SecretStore {
 public:
  QMap<QString, QString> values;
  int writes = 0;
  bool failReads = false;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await later();
    if (failReads) throw std::runtime_error("store down");
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    co_await later();
    ++writes;
    values.insert(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    co_await later();
    values.remove(key);
  }

 private:
  struct Later {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      QTimer::singleShot(1, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
  };
  static Later later() { return {}; }
};

}  // namespace zelmor::test
