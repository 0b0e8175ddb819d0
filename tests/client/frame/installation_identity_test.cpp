/*
 * Tests InstallationIdentity, which reads an id from a SecretStore under installation_id. The test
 * expects a well-formed stored id to be kept, and any other value replaced by a new one that is
 * written back. FakeSecretStore finishes each operation on a later event-loop turn and counts
 * writes, so the tests can observe overlapping callers, a single write and recovery after a failed
 * read.
 */
#include "core/device/installation_identity.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/device/random_secret.hpp"
#include "coro_test_support.hpp"
#include "fake_secret_store.hpp"

namespace zelmor {
namespace {

using test::FakeSecretStore;
using test::run;

// isWellFormed serves as the format check for randomSecret's output, and two calls must differ.
TEST(RandomSecret, Is43UrlSafeCharactersAndDiffersEachTime) {
  const QString a = randomSecret();
  const QString b = randomSecret();
  EXPECT_TRUE(InstallationIdentity::isWellFormed(a)) << a.toStdString();
  EXPECT_TRUE(InstallationIdentity::isWellFormed(b)) << b.toStdString();
  EXPECT_NE(a, b);
}

struct StoredCase {
  const char* name;
  QString stored;
  bool kept;
};

class InstallationIdStored : public ::testing::TestWithParam<StoredCase> {};

// A kept id must cause no write. A replaced one must differ from the stored value and be what the
// store now holds.
TEST_P(InstallationIdStored, WellFormedIsKeptOtherwiseReplacedAndWrittenBack) {
  auto store = std::make_shared<FakeSecretStore>();
  store->values.insert(QStringLiteral("installation_id"), GetParam().stored);
  InstallationIdentity identity(store);
  const QString id = run(identity.getOrCreate());
  EXPECT_TRUE(InstallationIdentity::isWellFormed(id));
  if (GetParam().kept) {
    EXPECT_EQ(id, GetParam().stored);
    EXPECT_EQ(store->writes, 0);
  } else {
    EXPECT_NE(id, GetParam().stored);
    EXPECT_EQ(store->values.value(QStringLiteral("installation_id")), id);
  }
}

// 43 characters from the URL-safe alphabet. The bad cases change the length by one, end in '+',
// '/' or '=', are empty, or add a line feed at either end, and all must be replaced.
const QString k43 = QStringLiteral("abcdefghijABCDEFGHIJ0123456789_-abcdefghijk");

// Each case's name labels its instance in the test output.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationIdStored,
    ::testing::Values(StoredCase{"well_formed", k43, true},
                      StoredCase{"len42", k43.left(42), false},
                      StoredCase{"len44", k43 + QLatin1Char('a'), false},
                      StoredCase{"plus", k43.left(42) + QLatin1Char('+'), false},
                      StoredCase{"slash", k43.left(42) + QLatin1Char('/'), false},
                      StoredCase{"padded", k43.left(42) + QLatin1Char('='), false},
                      StoredCase{"empty", QString(), false},
                      StoredCase{"trailing_line_feed", k43 + QLatin1Char('\n'), false},
                      StoredCase{"leading_line_feed", QLatin1Char('\n') + k43, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallationId, ConcurrentCallersShareOneLookupAndOneWrite) {
  auto store = std::make_shared<FakeSecretStore>();
  InstallationIdentity identity(store);
  QString first;
  QString second;
  // Both calls start before either is awaited, so the second arrives while the first lookup is
  // still pending. Equal results and a single write show that they share one lookup.
  auto both = [&]() -> QCoro::Task<> {
    auto a = identity.getOrCreate();
    auto b = identity.getOrCreate();
    first = co_await std::move(a);
    second = co_await std::move(b);
  };
  run(both());
  EXPECT_EQ(first, second);
  EXPECT_EQ(store->writes, 1);
  // Later calls get the memoised id without touching the store.
  EXPECT_EQ(run(identity.getOrCreate()), first);
  EXPECT_EQ(store->writes, 1);
}

TEST(InstallationId, FailedLookupIsNotMemoised) {
  auto store = std::make_shared<FakeSecretStore>();
  store->failReads = true;
  InstallationIdentity identity(store);
  // A thrown read must propagate and not be cached. Once reads work again, the next call returns a
  // well-formed id.
  EXPECT_THROW(run(identity.getOrCreate()), std::runtime_error);
  store->failReads = false;
  EXPECT_TRUE(InstallationIdentity::isWellFormed(run(identity.getOrCreate())));
}

}  // namespace
}  // namespace zelmor
