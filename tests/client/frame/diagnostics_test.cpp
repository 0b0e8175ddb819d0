/*
 * Tests the client's log and diagnostics report. Diagnostics takes a log folder and a function
 * that opens a URL; it writes category messages to rotating zelmor.log files and builds a copyable
 * report. The first test drives sign-in, pairing, deep-link callbacks and logout with realistic
 * secrets through AuthController, AuthRepository and DeepLinkHandler against SecretHandingApi,
 * then requires that no secret appears in any log file. Others check size-based rotation with
 * owner-only permissions, the open-folder callback, and a report built from an AppGraph's
 * RecentErrors that shows versions and error codes but no secret.
 */
#include "core/diagnostics/diagnostics.hpp"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/bootstrap/app_graph.hpp"
#include "core/actions/deep_link_handler.hpp"
#include "core/api/api_failure.hpp"
#include "core/api/native_api.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/auth/auth_repository.hpp"
#include "core/auth/session_store.hpp"
#include "core/device/installation_identity.hpp"
#include "core/diagnostics/diagnostics_report.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"
#include "coro_test_support.hpp"
#include "test_platform.hpp"
#include "tests/client/memory_secret_store.hpp"
#include "zelmor/version.hpp"

namespace zelmor {
namespace {

// Concatenates every file matching zelmor.log* in the folder, so rotated parts are searched too. A
// file that fails to open is skipped.
QString readAll(const QString& folder) {
  QString text;
  const QStringList parts = QDir(folder).entryList({QStringLiteral("zelmor.log*")}, QDir::Files);
  for (const QString& name : parts) {
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
  }
  return text;
}

// Secrets of the shape the service really hands out.
const QString kAccessToken = QStringLiteral(
    "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ1c3ItOWY4ZTdkNmMiLCJleHAiOjE3OTk5OTk5OTl9."
    "k3Jq9xZ2mQ7vN4pL8sR1tY6uW0eA5bC");
// Each secret here is searched for verbatim in the log or report. Changing one changes what the
// tests prove absent.
const QString kRefreshToken = QStringLiteral("rt_7Qm2XvL9pK4sN8wZ1cB6yT3hF5jD0gA");
const QString kSessionId = QStringLiteral("sess_3f9a1c7e5b2d4086a9e1");
const QString kDeviceId = QStringLiteral("dev_8b7c6d5e4f3a2b1c0d9e");
const QString kUserId = QStringLiteral("usr_9f8e7d6c5b4a39281706");
const QString kPairCode = QStringLiteral("QWER-TYUP-ASDF");
// The tests also search for this link's UUID alone, and the report test for its address alone, so
// a partly redacted link still fails.
const QString kShareLink = QStringLiteral(
    "vless://0b6f7c9e-3a2d-4c1b-8e5f-9a7d6c5b4e3f@203.0.113.7:443?security=reality&pbk="
    "Zx8mQ2vL9pK4sN8wZ1cB6yT3hF5jD0gA#Home");
const QString kSubscriptionUrl =
    QStringLiteral("https://sub.example.net/s/Hk29sLx8Qm4vN7pR2tW5yZ1cB3dF6gJ");
const QString kCallbackState = QStringLiteral("st_Lm4Nq8Rt2Vx6Zb0Dc3Fg7Hj1Kp5Ws9Ya");

// The service side of a sign-in by pairing code and of the session's refresh, answering with
// the secrets above.
class SecretHandingApi : public NativeApi {
 public:
  // Every GET fails with notFound. The flow under test only posts.
  QCoro::Task<QJsonObject> get(QString, bool, std::optional<ApiQuery>) override {
    throw ApiFailure(ApiFailureKind::notFound);
  }
  // Logout succeeds with an empty body. Pairing redeem and refresh both return the same full
  // session, with expiries taken from the current UTC time, ten minutes and nine days ahead, so
  // the session is still valid. Any other path fails with notFound.
  QCoro::Task<QJsonObject> post(QString path, QJsonObject, bool, std::optional<QString>) override {
    if (path == QLatin1String("auth/logout")) co_return QJsonObject{};
    if (path != QLatin1String("auth/pairing/redeem") && path != QLatin1String("auth/refresh")) {
      throw ApiFailure(ApiFailureKind::notFound, QStringLiteral("not_found"));
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    co_return QJsonObject{{"access_token", kAccessToken},
                          {"refresh_token", kRefreshToken},
                          {"session_id", kSessionId},
                          {"device_id", kDeviceId},
                          {"access_expires_at", now.addSecs(600).toString(Qt::ISODate)},
                          {"refresh_expires_at", now.addDays(9).toString(Qt::ISODate)},
                          {"user", QJsonObject{{"id", kUserId}, {"first_name", "Sara"}}}};
  }
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString folder() const { return dir_.path() + QStringLiteral("/logs"); }
};

// A whole session's life with real-looking secrets passes through the client: stored, restored,
// used for pairing links and callbacks, failed and signed out; none of it reaches the log, also
// where a message or a library quotes a secret by mistake.
TEST_F(DiagnosticsTest, SecretsNeverReachTheLog) {
  // Constructed first so the folder collects output for the whole test. The empty second argument
  // is the folder opener, which this test never calls.
  Diagnostics diagnostics(folder(), {});
  auto secrets = std::make_shared<test::MemorySecretStore>();
  auto session =
      std::make_shared<SessionStore>(secrets, [] { return QDateTime::currentDateTimeUtc(); });
  const QUrl callback(QStringLiteral("https://localhost/auth/callback"));
  auto repository =
      std::make_shared<AuthRepository>(std::make_shared<SecretHandingApi>(), session, secrets,
                                       std::make_shared<InstallationIdentity>(secrets),
                                       AuthSettings{callback, QStringLiteral("zelmorbot")},
                                       [] { return QDateTime::currentDateTimeUtc(); });
  // A stored refresh token must be enough for build to end signed in, which the assertion below
  // requires.
  test::run(session->saveRefreshToken(kRefreshToken));
  AuthController auth(repository, true);
  test::run(auth.build());
  ASSERT_TRUE(auth.signedIn());
  test::run(auth.pair(kPairCode));
  ASSERT_EQ(auth.userId(), kUserId);

  QStringList pairCodes;
  // The first callback always answers true, the second records each pair code it is handed, and
  // the third ignores its argument.
  DeepLinkHandler links(
      callback, &auth,
      {[] { return true; }, [&](const QString& code) { pairCodes.append(code); }, [](bool) {}});
  // The pair-code link must reach the recorder exactly once. The callback link puts the refresh
  // token in its code parameter, so neither the state nor that code may reach the log.
  test::run(
      links.handleLink(QUrl(QStringLiteral("zelmor://auth/callback?pair_code=") + kPairCode)));
  test::run(links.handleLink(QUrl(QStringLiteral("zelmor://auth/callback?request_id=req-1&state=") +
                                  kCallbackState + QStringLiteral("&code=") + kRefreshToken)));
  ASSERT_EQ(pairCodes, QStringList{kPairCode});

  // Careless messages: the last line of defence must catch them.
  qCWarning(logApi) << "Request failed with Bearer" << kAccessToken;
  qCWarning(logLinks).noquote() << "Could not import" << kShareLink;
  qCInfo(logConfig).noquote() << "Fetching" << kSubscriptionUrl;
  // failureForLog formats the exception's message, and the refresh token and user id inside it
  // must still be kept out of the file.
  qCWarning(logAuth).noquote() << failureForLog(std::make_exception_ptr(
      std::runtime_error(("refresh " + kRefreshToken + " for " + kUserId).toStdString())));
  test::run(auth.logout());

  const QString log = readAll(folder());
  // These positive checks prove the log was written at all, so the absence checks below cannot
  // pass on an empty file.
  ASSERT_TRUE(log.contains(QStringLiteral("zelmor.auth: Session accepted"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Sign-in callback received"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("zelmor::AuthController load failed: ApiFailure(")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("vless://<redacted>"))) << log.toStdString();
  // The pair code is also searched for without its dashes, so a normalised form in the log still
  // fails.
  const QString pairCodeDigits = QString(kPairCode).remove(QLatin1Char('-'));
  // section(..., 2) is the access token's third dot-separated part, so a leak of that part alone
  // also fails.
  for (const QString& secret :
       {kAccessToken, kAccessToken.section(QLatin1Char('.'), 2), kRefreshToken, kSessionId,
        kDeviceId, kUserId, kPairCode, pairCodeDigits, kCallbackState, kShareLink,
        QStringLiteral("0b6f7c9e-3a2d-4c1b-8e5f-9a7d6c5b4e3f"), kSubscriptionUrl,
        QStringLiteral("Hk29sLx8Qm4vN7pR2tW5yZ1cB3dF6gJ")}) {
    EXPECT_FALSE(log.contains(secret)) << "the log shows " << secret.toStdString() << ":\n"
                                       << log.toStdString();
  }
}

// The log stays within its cap: older parts rotate out, and only the user may read the folder
// and its files.
TEST_F(DiagnosticsTest, LogRotatesBySizeAndIsOwnerOnly) {
  // Caps of 2048 bytes per file and three files. 200 lines of over 100 characters each, about 20
  // KB, far exceed 6 KB, so the oldest lines must rotate out.
  Diagnostics diagnostics(folder(), {}, LogFile::Limits{2048, 3});
  const QString filler(100, QLatin1Char('x'));
  for (int i = 0; i < 200; ++i) qCInfo(logApp).noquote() << "line" << i << filler;
  qCInfo(logApp) << "last line";

  const QStringList parts =
      QDir(folder()).entryList({QStringLiteral("zelmor.log*")}, QDir::Files, QDir::Name);
  // Exactly three parts in name order: the current file and two rotated ones.
  EXPECT_EQ(parts, (QStringList{"zelmor.log", "zelmor.log.1", "zelmor.log.2"}));
  for (const QString& name : parts) {
    QFile file(folder() + QLatin1Char('/') + name);
    EXPECT_LE(file.size(), 2048) << name.toStdString();
#ifndef Q_OS_WIN
    // Any group or other permission bit on a file fails. The folder is checked only for read bits
    // and other-execute.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    EXPECT_FALSE(file.permissions() & others) << name.toStdString();
#endif
  }
#ifndef Q_OS_WIN
  EXPECT_FALSE(QFile(folder()).permissions() &
               (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
#endif
  EXPECT_TRUE(readAll(folder()).contains(QStringLiteral("last line")));
  // The first line must have rotated out of every kept part, while the last one stays.
  EXPECT_FALSE(readAll(folder()).contains(QStringLiteral("line 0 ")));
}

TEST_F(DiagnosticsTest, OpenLogFolderHandsTheFolderToTheSystem) {
  QList<QUrl> opened;
  bool succeeds = true;
  // The opener records each URL and returns the current value of succeeds, so the test can make
  // the system refuse the second call.
  Diagnostics diagnostics(folder(), [&](const QUrl& url) {
    opened.append(url);
    return succeeds;
  });
  EXPECT_TRUE(diagnostics.openLogFolder());
  succeeds = false;
  EXPECT_FALSE(diagnostics.openLogFolder());
  // Both calls pass the folder as a local-file URL, the refused one included, and the folder
  // exists afterwards.
  EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(folder()), QUrl::fromLocalFile(folder())}));
  EXPECT_TRUE(QDir(folder()).exists());
}

// "Copy diagnostics": versions, platform and the last connection errors, and nothing secret,
// also where a failure quotes a secret by mistake.
TEST_F(DiagnosticsTest, TheReportHoldsVersionsAndErrorsButNoSecret) {
  // The graph is built on the test environment and a platform rooted in the temporary directory.
  AppGraph graph(testEnvironment(), testPlatform(dir_.path()));
  // One fixed time for these records, so entries differ only by content.
  const QDateTime at = QDateTime::fromString(QStringLiteral("2026-05-01T10:00:00Z"), Qt::ISODate);
  RecentErrors& errors = *graph.recentErrors();
  // Errors are recorded from a plain exception, a FormatError, a raw text and an ApiFailure. The
  // first three quote secrets in their messages.
  errors.record(std::make_exception_ptr(std::runtime_error(
                    ("dial " + kShareLink + " with Bearer " + kAccessToken).toStdString())),
                at);
  errors.record(std::make_exception_ptr(
                    FormatError(("Invalid response from " + kSubscriptionUrl).toStdString())),
                at);
  errors.record(QStringLiteral("engine TUNNEL_UNREACHABLE for ") + kUserId + " " + kSessionId, at);
  errors.record(std::make_exception_ptr(ApiFailure(ApiFailureKind::unauthorized)), at);
  // A real connection attempt without an account fails, and its code is kept.
  test::run(graph.connection()->connect(false));
  ASSERT_TRUE(graph.connection()->error());

  const QString report = graph.diagnostics()->report();
  // The build's own version and code, as the settings page's version line shows them.
  const QString version = QStringLiteral("Zelmor %1 (%2)")
                              .arg(QLatin1String(kAppVersion.data(), qsizetype(kAppVersion.size())))
                              .arg(kAppVersionCode);
  // The report must open with the build's version and version code, formatted as "Zelmor version
  // (code)".
  EXPECT_TRUE(report.startsWith(version)) << report.toStdString();
  for (const char* fact :
       {"Platform: windows", "Qt: 6.", "Environment: ", "Language: fa", "Signed in: no",
        "TUNNEL_UNREACHABLE", "ApiFailure(", "StateError(ACCOUNT_REQUIRED)"}) {
    EXPECT_TRUE(report.contains(QLatin1String(fact))) << fact << " missing from:\n"
                                                      << report.toStdString();
  }
  // The bare address and the subscription path token are listed separately, so a link that is only
  // partly redacted still fails.
  for (const QString& secret :
       {kAccessToken, kShareLink, QStringLiteral("0b6f7c9e-3a2d-4c1b-8e5f-9a7d6c5b4e3f"),
        QStringLiteral("203.0.113.7"), kSubscriptionUrl,
        QStringLiteral("Hk29sLx8Qm4vN7pR2tW5yZ1cB3dF6gJ"), kUserId, kSessionId}) {
    EXPECT_FALSE(report.contains(secret)) << "the report shows " << secret.toStdString() << ":\n"
                                          << report.toStdString();
  }

  // At most the last five, the newest last.
  for (int i = 0; i < 7; ++i) errors.record(QStringLiteral("CODE_%1").arg(i), at.addSecs(i));
  // Seven more records join the earlier four, eleven in all. With CODE_2 first and CODE_6 last,
  // kKept must be five and the six oldest dropped.
  ASSERT_EQ(errors.entries().size(), RecentErrors::kKept);
  EXPECT_EQ(errors.entries().front().what, QStringLiteral("CODE_2"));
  EXPECT_EQ(errors.entries().back().what, QStringLiteral("CODE_6"));

  // copyReport must put on the clipboard the same text that report() returns.
  ASSERT_TRUE(graph.diagnostics()->copyReport());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), graph.diagnostics()->report());
}

}  // namespace
}  // namespace zelmor
