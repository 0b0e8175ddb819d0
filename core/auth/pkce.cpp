/*
 * Makes the pair from two separate random secrets and derives the S256 challenge that begin sends,
 * while the verifier stays stored.
 */
#include "core/auth/pkce.hpp"

#include <QCryptographicHash>

#include "core/device/random_secret.hpp"

namespace zelmor {

Pkce Pkce::create() {
  return Pkce{randomSecret(), randomSecret()};
}

QString Pkce::challenge() const {
  const QByteArray digest =
      QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(
      digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace zelmor
