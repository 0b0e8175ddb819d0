#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zelmor {

// The failure of every subscription operation: a lower-case code ("invalid_url", "too_large",
// "storage_invalid", ...). Its text form carries only the code, never an address.
class SubscriptionFailure : public std::exception {
 public:
  explicit SubscriptionFailure(QString code)
      : code_(std::move(code)), what_(toString().toStdString()) {}

  const QString& code() const { return code_; }
  QString toString() const { return QStringLiteral("SubscriptionFailure(") + code_ + u')'; }
  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const SubscriptionFailure& a, const SubscriptionFailure& b) {
    return a.code_ == b.code_;
  }

 private:
  QString code_;
  std::string what_;
};

}  // namespace zelmor
