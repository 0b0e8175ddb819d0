#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <functional>
#include <memory>

#include "core/api/native_api.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/subscriptions/subscription_http.hpp"
#include "tests/client/accounts/subscription_samples.hpp"

// Stand-ins for the outside world of the account and subscription holders: the signed-in user,
// the service API and the subscription servers. Everything else in these tests is the real code.
namespace zelmor::test {

inline const QDateTime kStateNow(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

// A holder whose state the test sets (the signed-in user, or a list another holder owns).
template <typename T>
class TestHolder : public AsyncHolder<T> {
 public:
  void set(T value) { this->setState(AsyncState<T>::ready(std::move(value))); }
  void setLoading() { this->setState(this->state().reloading()); }
  void fail(std::exception_ptr error) { this->setState(AsyncState<T>::failed(error)); }
};

// The service API: answers from `answer`; with `gate` set, every call waits for it first.
class FakeApi : public NativeApi {
 public:
  std::function<QJsonObject(const QString&, const std::optional<ApiQuery>&)> answer;
  std::shared_ptr<Completion> gate;
  QStringList paths;
  QList<std::optional<ApiQuery>> queries;

  QCoro::Task<QJsonObject> get(QString path, bool, std::optional<ApiQuery> query) override {
    paths.append(path);
    queries.append(query);
    if (auto waitFor = gate) co_await waitFor->wait();
    co_return answer(path, query);
  }
  QCoro::Task<QJsonObject> post(QString, QJsonObject, bool, std::optional<QString>) override {
    throw std::logic_error("no POST here");
  }
};

// Subscription servers: every address answers 200 with `body`.
class FakeSubscriptionHttp : public SubscriptionHttp {
 public:
  QByteArray body = plainBody(2).toUtf8();
  QList<QUrl> requested;

  QCoro::Task<HttpHead> get(QUrl url, RequestHeaders, ResponseReader& reader,
                            AbortSignal&) override {
    requested.append(url);
    HttpHead head{200, {{"content-type", "text/plain"}}};
    if (reader.head(head)) reader.piece(body);
    co_return head;
  }
};

// The service's account object for `id`.
inline QJsonObject serviceAccount(const QString& id,
                                  const QString& status = QStringLiteral("active"),
                                  bool connect = true) {
  return QJsonObject{
      {QStringLiteral("id"), id},
      {QStringLiteral("title"), QStringLiteral("Plan ") + id},
      {QStringLiteral("status"), status},
      {QStringLiteral("usage"), QJsonObject{{QStringLiteral("unit"), QStringLiteral("GB")}}},
      {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("connect"), connect}}}};
}

// A subscription-source answer for `id`.
inline QJsonObject sourceFor(const QString& id, QJsonObject account = {}) {
  if (account.isEmpty()) account = serviceAccount(id);
  return QJsonObject{
      {QStringLiteral("schema_version"), 1},
      {QStringLiteral("account_id"), id},
      {QStringLiteral("mode"), QStringLiteral("subscription_url")},
      {QStringLiteral("identity_scope"), QStringLiteral("local_subscription")},
      {QStringLiteral("subscription_url"), QStringLiteral("https://sub.example.com/s/") + id},
      {QStringLiteral("allowed_origin"),
       QJsonObject{{QStringLiteral("scheme"), QStringLiteral("https")},
                   {QStringLiteral("host"), QStringLiteral("sub.example.com")},
                   {QStringLiteral("port"), 443}}},
      {QStringLiteral("account"), account}};
}

}  // namespace zelmor::test
