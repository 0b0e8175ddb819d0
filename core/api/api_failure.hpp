#pragma once

#include <QString>
#include <QStringView>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace zelmor {

// Coarse class of a failed service call; screens pick their text from it when there is no code.
enum class ApiFailureKind {
  network,
  unauthorized,
  forbidden,
  notFound,
  conflict,
  throttled,
  unavailable,
  invalidResponse,
};

QString apiFailureKindName(ApiFailureKind kind);

// The one failure value of service calls. Thrown as an exception so that coroutines can pass it
// straight through to the state holder that started the call.
class ApiFailure : public std::exception {
 public:
  explicit ApiFailure(ApiFailureKind kind, std::optional<QString> code = std::nullopt,
                      std::optional<std::chrono::seconds> retryAfter = std::nullopt);

  ApiFailureKind kind() const { return kind_; }
  const std::optional<QString>& code() const { return code_; }
  std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }

  // "ApiFailure(kind)"; the code stays out of the text form.
  QString toString() const;
  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const ApiFailure& a, const ApiFailure& b) {
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.retryAfter_ == b.retryAfter_;
  }

 private:
  ApiFailureKind kind_;
  std::optional<QString> code_;
  std::optional<std::chrono::seconds> retryAfter_;
  std::string what_;
};

// The error codes the service may send; anything else is dropped when a response is read.
bool isKnownErrorCode(QStringView code);

}  // namespace zelmor
