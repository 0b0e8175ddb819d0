#include "core/storage/user_file_secret_backend.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <string_view>
#include <utility>

#include "core/storage/owner_only.hpp"
#include "core/storage/secret_seal.hpp"

namespace zelmor {
namespace {

// Each file starts with a tag naming its format, so a later format can tell old files apart.
constexpr std::string_view kTag = "zelmor-secret-1\n";

}  // namespace

UserFileSecretBackend::UserFileSecretBackend(QString directory)
    : directory_(std::move(directory)) {}

QString UserFileSecretBackend::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/secrets");
}

QString UserFileSecretBackend::pathFor(const QString& fullKey) const {
  // Keys carry ':' and host names; URL-safe Base64 gives a file name that is valid everywhere.
  const QByteArray name =
      fullKey.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return directory_ + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".secret");
}

void UserFileSecretBackend::ensureDirectory() const {
  QDir dir(directory_);
  if (!dir.exists() && !QDir().mkpath(directory_)) {
    throw SecretStoreError("Secure store unavailable");
  }
  // Tighten a directory that someone created with looser rights before writing into it.
  if (QFile::permissions(directory_) != kOwnerOnlyFolder &&
      !QFile::setPermissions(directory_, kOwnerOnlyFolder)) {
    throw SecretStoreError("Secure store unavailable");
  }
}

QCoro::Task<std::optional<QByteArray>> UserFileSecretBackend::read(QString fullKey) {
  QFile file(pathFor(fullKey));
  if (!file.exists()) co_return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) throw SecretStoreError("Secure store read failed");
  const QByteArray raw = file.readAll();
  if (!raw.startsWith(QByteArray::fromRawData(kTag.data(), static_cast<qsizetype>(kTag.size())))) {
    throw SecretStoreError("Secure store read failed");
  }
  const auto body =
      std::string_view(raw.constData(), static_cast<size_t>(raw.size())).substr(kTag.size());
  auto plain = unsealSecret(body);
  if (!plain) throw SecretStoreError("Secure store read failed");
  co_return QByteArray(plain->data(), static_cast<qsizetype>(plain->size()));
}

QCoro::Task<> UserFileSecretBackend::write(QString fullKey, QByteArray value) {
  ensureDirectory();
  auto sealed = sealSecret(std::string_view(value.constData(), static_cast<size_t>(value.size())));
  if (!sealed) throw SecretStoreError("Secure store write failed");
  QSaveFile file(pathFor(fullKey));
  if (!file.open(QIODevice::WriteOnly)) throw SecretStoreError("Secure store write failed");
  // The temporary file gets owner-only rights before any secret byte lands in it.
  if (!file.setPermissions(kOwnerOnlyFile)) {
    file.cancelWriting();
    throw SecretStoreError("Secure store write failed");
  }
  const qsizetype tagSize = static_cast<qsizetype>(kTag.size());
  const qsizetype bodySize = static_cast<qsizetype>(sealed->size());
  if (file.write(kTag.data(), tagSize) != tagSize ||
      file.write(sealed->data(), bodySize) != bodySize || !file.commit()) {
    throw SecretStoreError("Secure store write failed");
  }
  co_return;
}

QCoro::Task<> UserFileSecretBackend::remove(QString fullKey) {
  QFile file(pathFor(fullKey));
  if (file.exists() && !file.remove()) throw SecretStoreError("Secure store delete failed");
  co_return;
}

}  // namespace zelmor
