#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

namespace zelmor {

// Query parameters in the order they are sent.
using ApiQuery = QList<std::pair<QString, QString>>;

// The service's HTTPS API. Paths are relative to the API base ("auth/refresh", "accounts");
// every answer is a JSON object, every failure an ApiFailure.
class NativeApi {
 public:
  virtual ~NativeApi() = default;

  virtual QCoro::Task<QJsonObject> get(QString path, bool authenticated = true,
                                       std::optional<ApiQuery> query = std::nullopt) = 0;
  virtual QCoro::Task<QJsonObject> post(QString path, QJsonObject body, bool authenticated = true,
                                        std::optional<QString> idempotencyKey = std::nullopt) = 0;
};

}  // namespace zelmor
