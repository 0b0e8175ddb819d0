#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_failure.hpp"
#include "core/api/native_api.hpp"
#include "core/async/one_shot.hpp"
#include "core/auth/auth_records.hpp"
#include "tests/client/accounts/state_fakes.hpp"

namespace zelmor::test {

// The clock of the inbox and catalogue tests.
inline const QDateTime kNow(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

// The service API as the inbox and the catalogue meet it: answers come from `answers` by path
// (a function, so that a test can change the service between calls), failures from `failures`.
// Every call is recorded; with `gate` set, calls wait for it before answering.
class ScriptedService : public NativeApi {
 public:
  struct Call {
    QString method;
    QString path;
    std::optional<ApiQuery> query;
    QJsonObject body;
    std::optional<QString> idempotencyKey;
  };

  QMap<QString, std::function<QJsonObject(const Call&)>> answers;
  QMap<QString, std::exception_ptr> failures;
  std::shared_ptr<OneShotSignal> gate;
  QList<Call> calls;

  QCoro::Task<QJsonObject> get(QString path, bool, std::optional<ApiQuery> query) override {
    return answer(Call{QStringLiteral("GET"), std::move(path), std::move(query), {}, {}});
  }
  QCoro::Task<QJsonObject> post(QString path, QJsonObject body, bool,
                                std::optional<QString> key) override {
    return answer(
        Call{QStringLiteral("POST"), std::move(path), {}, std::move(body), std::move(key)});
  }

  int count(const QString& method, const QString& path) const {
    int n = 0;
    for (const Call& call : calls) n += call.method == method && call.path == path;
    return n;
  }
  // The query item `name` of the last GET of `path`.
  std::optional<QString> lastQueryItem(const QString& path, const QString& name) const {
    for (auto call = calls.crbegin(); call != calls.crend(); ++call) {
      if (call->path != path || !call->query) continue;
      for (const auto& [key, value] : *call->query) {
        if (key == name) return value;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  QCoro::Task<QJsonObject> answer(Call call) {
    calls.append(call);
    if (auto waitFor = gate) co_await waitFor->wait();
    if (failures.contains(call.path)) std::rethrow_exception(failures.value(call.path));
    if (!answers.contains(call.path)) throw ApiFailure(ApiFailureKind::notFound);
    co_return answers.value(call.path)(call);
  }
};

// The signed-in user as the holders watch it.
using UserFake = TestHolder<std::optional<AppUser>>;

inline std::unique_ptr<UserFake> signedInUser(const QString& id = QStringLiteral("u1")) {
  auto user = std::make_unique<UserFake>();
  user->set(AppUser{id, std::nullopt});
  return user;
}

inline std::unique_ptr<UserFake> signedOutUser() {
  auto user = std::make_unique<UserFake>();
  user->set(std::nullopt);
  return user;
}

}  // namespace zelmor::test
