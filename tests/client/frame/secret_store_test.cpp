/*
 * Exercises KeystoreSecretStore, which puts every key under a namespace and hands the storage to a
 * backend. It runs on the per-user file backend inside a temporary directory and, when a Secret
 * Service is reachable, on the system keyring. Its coroutine write, read and remove calls are
 * driven to completion with test::run. The checks cover round trips of large and non-ASCII values,
 * absence read as nullopt, overwrites, owner-only permissions, separation between namespaces, and
 * SecretStoreError for damaged or unwritable storage.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "core/device/random_secret.hpp"
#include "core/storage/keyring_secret_backend.hpp"
#include "core/storage/keystore_secret_store.hpp"
#include "core/storage/platform_secret_backend.hpp"
#include "core/storage/user_file_secret_backend.hpp"
#include "coro_test_support.hpp"

namespace zelmor {
namespace {

using test::run;

// Each test gets a fresh QTemporaryDir. dir lies under it and is not created up front, so the
// backend must create it on the first write. Declaration order matters: home is initialised before
// dir, dir before backend, and backend before store.
class UserFileSecrets : public ::testing::Test {
 protected:
  QTemporaryDir home;
  QString dir = home.path() + QStringLiteral("/data/secrets");
  std::shared_ptr<UserFileSecretBackend> backend = std::make_shared<UserFileSecretBackend>(dir);
  // This namespace string ends up inside fullKey, as NamespacesKeepValuesApart shows.
  KeystoreSecretStore store{backend, QStringLiteral("staging:app.halzelmor.com")};
};

TEST_F(UserFileSecrets, ValuesRoundTripIncludingLargeAndNonAscii) {
  // The value is more than 3 MiB of characters plus a short suffix, so any size limit or
  // truncation would show up in the read.
  const QString big = QString(3 * 1024 * 1024, QLatin1Char('v')) + QStringLiteral("vless://x");
  const QString persian = QStringLiteral("رمز ✓ \n line two");
  const struct {
    const char* key;
    QString value;
  } cases[] = {{"refresh_token", randomSecret()}, {"local", persian}, {"big", big}, {"empty", {}}};
  for (const auto& c : cases) run(store.write(QString::fromLatin1(c.key), c.value));
  for (const auto& c : cases) {
    EXPECT_EQ(run(store.read(QString::fromLatin1(c.key))), std::optional<QString>(c.value))
        << c.key;
  }
}

TEST_F(UserFileSecrets, AbsentKeyReadsAsNothingAndDeleteRemoves) {
  // A key that was never written reads as nullopt instead of throwing.
  EXPECT_EQ(run(store.read(QStringLiteral("pending_auth"))), std::nullopt);
  run(store.write(QStringLiteral("pending_auth"), QStringLiteral("p")));
  run(store.remove(QStringLiteral("pending_auth")));
  EXPECT_EQ(run(store.read(QStringLiteral("pending_auth"))), std::nullopt);
  // Deleting what is not there is not an error.
  EXPECT_NO_THROW(run(store.remove(QStringLiteral("pending_auth"))));
}

TEST_F(UserFileSecrets, OverwriteReplacesTheValue) {
  // The second, much shorter write must replace the stored value completely. Any leftover bytes of
  // the 100000-character value would spoil the read.
  run(store.write(QStringLiteral("k"), QString(100000, QLatin1Char('a'))));
  run(store.write(QStringLiteral("k"), QStringLiteral("short")));
  EXPECT_EQ(run(store.read(QStringLiteral("k"))), QStringLiteral("short"));
}

TEST_F(UserFileSecrets, FilesAndDirectoryAreOwnerOnly) {
  // A directory that already exists with loose rights is tightened before use.
  ASSERT_TRUE(QDir().mkpath(dir));
  ::chmod(dir.toLocal8Bit().constData(), 0755);
  run(store.write(QStringLiteral("refresh_token"), QStringLiteral("secret")));
  struct stat dirInfo {};
  ASSERT_EQ(::stat(dir.toLocal8Bit().constData(), &dirInfo), 0);
  EXPECT_EQ(dirInfo.st_mode & 0777, 0700u);
  // pathFor maps the namespaced full key to the file the backend writes.
  const QString file = backend->pathFor(store.fullKey(QStringLiteral("refresh_token")));
  struct stat fileInfo {};
  ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &fileInfo), 0);
  EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
  // Hidden entries are listed too, so a leftover hidden temporary file would also be counted.
  // Exactly one file means only refresh_token's is there.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";
}

TEST_F(UserFileSecrets, NamespacesKeepValuesApart) {
  KeystoreSecretStore other{backend, QStringLiteral("production:api.example")};
  run(store.write(QStringLiteral("installation_id"), QStringLiteral("one")));
  run(other.write(QStringLiteral("installation_id"), QStringLiteral("two")));
  EXPECT_EQ(run(store.read(QStringLiteral("installation_id"))), QStringLiteral("one"));
  EXPECT_EQ(run(other.read(QStringLiteral("installation_id"))), QStringLiteral("two"));
  // fullKey joins a fixed prefix, the namespace and the key with dots.
  EXPECT_EQ(store.fullKey(QStringLiteral("refresh_token")),
            QStringLiteral("zelmor.v1.staging:app.halzelmor.com.refresh_token"));
}

TEST_F(UserFileSecrets, DamagedFileIsAStoreErrorNotAValue) {
  run(store.write(QStringLiteral("k"), QStringLiteral("v")));
  QFile file(backend->pathFor(store.fullKey(QStringLiteral("k"))));
  // The file is overwritten with bytes that are not a valid stored form. The read must throw
  // rather than return them as a value.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("garbage");
  file.close();
  EXPECT_THROW(run(store.read(QStringLiteral("k"))), SecretStoreError);
}

TEST_F(UserFileSecrets, UnwritableLocationIsAStoreError) {
  QFile blocker(home.path() + QStringLiteral("/blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A plain file where the directory should be.
  KeystoreSecretStore broken{std::make_shared<UserFileSecretBackend>(blocker.fileName()),
                             QStringLiteral("n")};
  EXPECT_THROW(run(broken.write(QStringLiteral("k"), QStringLiteral("v"))), SecretStoreError);
}

TEST(KeyringSecrets, RoundTripWhenAKeyringRuns) {
  // This case is skipped, not failed, when no keyring is on the session bus.
  if (!systemKeyringAvailable()) GTEST_SKIP() << "no Secret Service on the session bus";
  KeystoreSecretStore store{std::make_shared<KeyringSecretBackend>(QStringLiteral("zelmor-test")),
                            QStringLiteral("test:") + randomSecret()};
  run(store.write(QStringLiteral("k"), QStringLiteral("value")));
  EXPECT_EQ(run(store.read(QStringLiteral("k"))), QStringLiteral("value"));
  run(store.remove(QStringLiteral("k")));
  EXPECT_EQ(run(store.read(QStringLiteral("k"))), std::nullopt);
}

}  // namespace
}  // namespace zelmor
