#pragma once

#include <QDateTime>
#include <QDebug>
#include <QString>
#include <QUrl>
#include <optional>

namespace zelmor {

// The sign-in that is waiting for its callback. Kept in the secure store between the two steps.
struct PendingAuth {
  QString requestId;
  QString state;
  QUrl redirect;
  QDateTime expiresAt;
  QString toString() const { return QStringLiteral("PendingAuth([redacted])"); }
};

// The one-time code that a checked callback carries.
struct AuthorizationCode {
  QString code;
  QString toString() const { return QStringLiteral("AuthorizationCode([redacted])"); }
};

// Log output shows only the redacted forms.
inline QDebug operator<<(QDebug debug, const PendingAuth& pending) {
  return debug << pending.toString();
}
inline QDebug operator<<(QDebug debug, const AuthorizationCode& code) {
  return debug << code.toString();
}

// The signed-in user as the service names them.
struct AppUser {
  QString id;
  std::optional<QString> firstName;
  friend bool operator==(const AppUser&, const AppUser&) = default;
};

}  // namespace zelmor
