#pragma once

#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

#include "core/api/native_api.hpp"

namespace zelmor {

// Gives the bearer token for an authenticated call, or nothing when nobody is signed in.
using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

struct HttpNativeApiOptions {
  // One limit over sending, waiting and reading the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(12)};
  // Extra trusted roots on top of the system's (the local demo service's CA); empty normally.
  QList<QSslCertificate> extraCaCertificates;
  // The network manager to send through; a plain one when empty. Tests pass one that reaches a
  // local server on another port.
  std::unique_ptr<QNetworkAccessManager> network;
};

// NativeApi over Qt Network. Checks base and path before any traffic, never follows redirects,
// caps what it reads and maps every outcome to an ApiFailure. Owns its own network manager.
class HttpNativeApi final : public NativeApi {
 public:
  static constexpr qint64 kSuccessBodyLimit = 1'048'576;
  static constexpr qint64 kErrorBodyLimit = 4'096;

  HttpNativeApi(std::optional<QUrl> base, TokenSource tokenSource,
                HttpNativeApiOptions options = {});
  ~HttpNativeApi() override;

  QCoro::Task<QJsonObject> get(QString path, bool authenticated = true,
                               std::optional<ApiQuery> query = std::nullopt) override;
  QCoro::Task<QJsonObject> post(QString path, QJsonObject body, bool authenticated = true,
                                std::optional<QString> idempotencyKey = std::nullopt) override;

  // "https", a host, port 443, path "/api/app/v1/", nothing else.
  static bool isValidBase(const QUrl& base);
  // Segments of letters, digits, "_" and "-" joined by single "/".
  static bool isValidPath(const QString& path);

 private:
  struct Call;
  QCoro::Task<QJsonObject> send(Call call);

  std::optional<QUrl> base_;
  TokenSource tokenSource_;
  HttpNativeApiOptions options_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace zelmor
