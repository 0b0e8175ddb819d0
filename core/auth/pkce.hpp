#pragma once

#include <QDebug>
#include <QString>

namespace zelmor {

// The PKCE pair of one sign-in (RFC 7636, method "S256"): a verifier that stays on the device and
// a state that the callback must echo. Both are random secrets.
struct Pkce {
  QString verifier;
  QString state;

  static Pkce create();
  // SHA-256 of the verifier's ASCII bytes, URL-safe Base64 without padding.
  QString challenge() const;
  QString toString() const { return QStringLiteral("Pkce([redacted])"); }
};

// Log output shows only the redacted form.
inline QDebug operator<<(QDebug debug, const Pkce& pkce) {
  return debug << pkce.toString();
}

}  // namespace zelmor
