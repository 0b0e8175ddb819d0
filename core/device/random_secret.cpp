/*
 * Produces a random URL-safe token from the system's secure random source.
 */
#include "core/device/random_secret.hpp"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

namespace zelmor {

QString randomSecret() {
  // QRandomGenerator::system() draws from the operating system's CSPRNG.
  std::array<quint32, 8> words{};
  // Eight 32-bit words give the 32 bytes encoded below.
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()),
                         static_cast<qsizetype>(sizeof(words)));
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace zelmor
