/*
 * Tests the sign-in client in two layers. The first covers the pure checks: bot links, callback
 * links, pairing-code normalisation and PKCE with log redaction. The second drives AuthRepository
 * against a real local HTTPS server whose answers the fixture scripts per endpoint path. The
 * fixture builds HttpNativeApi, SessionStore, an in-memory secret store and a replaceable clock
 * into one repository and records every request body by path. Tests adjust the fixture's answer
 * fields first, then call begin, exchange, restore, redeemPairCode, ensureAccessToken or logout.
 * Most tests read the secret store's keys directly to see what was kept or removed.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QMap>
#include <QUrlQuery>

#include "core/api/api_failure.hpp"
#include "core/api/http_native_api.hpp"
#include "core/auth/auth_links.hpp"
#include "core/auth/auth_repository.hpp"
#include "core/auth/pkce.hpp"
#include "core/errors/format_error.hpp"
#include "tests/client/api_test_server.hpp"
#include "tests/client/api_test_support.hpp"
#include "tests/client/memory_secret_store.hpp"

namespace zelmor {
namespace {

using test::ApiTestServer;
using test::jsonResponse;
using test::ServedRequest;
using test::ServedResponse;
using namespace std::chrono_literals;

using test::kCallback;
const QString kBot = QStringLiteral("zelmor_test_bot");
// Sits at the lower bound of accepted code lengths: the callback cases accept 43 and 128
// characters and refuse 42 and 129.
const QString kCode43 = QString(43, 'c');

// Converts to UTC with milliseconds; every expiry the fake server sends goes through this.
QString iso(const QDateTime& time) {
  return time.toUTC().toString(Qt::ISODateWithMs);
}
QDateTime utcNow() {
  return QDateTime::currentDateTimeUtc();
}

using test::MemorySecretStore;

// Taken together, the cases accept only an https link to host t.me with no port, user info or
// fragment. Its path must name this bot, and its one query item must be start with "app_login_"
// followed by 20 to 54 characters: 19 and 55 are refused.
TEST(AuthLinks, ChecksSignInBotLinks) {
  // 20 characters, the shortest payload the cases show accepted.
  const QString start = "app_login_" + QString(20, 'a');
  struct Case {
    const char* name;
    QString link;
    bool accepted;
  };
  const Case cases[] = {
      {"valid", "https://t.me/" + kBot + "?start=" + start, true},
      {"54 characters", "https://t.me/" + kBot + "?start=app_login_" + QString(54, 'Z'), true},
      {"55 characters", "https://t.me/" + kBot + "?start=app_login_" + QString(55, 'Z'), false},
      {"19 characters", "https://t.me/" + kBot + "?start=app_login_" + QString(19, 'a'), false},
      {"second parameter", "https://t.me/" + kBot + "?start=" + start + "&x=1", false},
      {"start twice", "https://t.me/" + kBot + "?start=" + start + "&start=" + start, false},
      {"other host", "https://evil.example/" + kBot + "?start=" + start, false},
      {"http", "http://t.me/" + kBot + "?start=" + start, false},
      {"port", "https://t.me:8443/" + kBot + "?start=" + start, false},
      {"user info", "https://u@t.me/" + kBot + "?start=" + start, false},
      {"other bot", "https://t.me/other_bot?start=" + start, false},
      {"fragment", "https://t.me/" + kBot + "?start=" + start + "#x", false},
      {"checkout prefix", "https://t.me/" + kBot + "?start=app_" + QString(25, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each link is parsed in strict mode before the check.
    EXPECT_EQ(isSignInBotLink(QUrl(c.link, QUrl::StrictMode), kBot), c.accepted);
  }
  // With an empty bot name even the valid link from case 0 is refused.
  EXPECT_FALSE(isSignInBotLink(QUrl(cases[0].link), QString()));
}

TEST(AuthLinks, ChecksCallbacksAgainstThePendingSignIn) {
  const QDateTime now = utcNow();
  // Pending sign-in with request id "req-1", state "state-1", the test callback and an expiry 300
  // seconds after now.
  const PendingAuth pending{"req-1", "state-1", kCallback, now.addSecs(300)};
  const QString ok = "https://localhost/auth/callback?request_id=req-1&state=state-1&code=";
  struct Case {
    const char* name;
    QString link;
    QDateTime now;
    const char* error;  // nullptr: accepted
  };
  const char* invalid = "Invalid authentication callback";
  // "explicit 443" is accepted as the same address as no port. "expired" checks at now + 300 s,
  // exactly the stored expiry, and is refused, so the expiry instant itself is already too late.
  // Code length failures carry their own message, distinct from the general one.
  const Case cases[] = {
      {"valid", ok + kCode43, now, nullptr},
      {"explicit 443",
       "https://localhost:443/auth/callback?request_id=req-1&state=state-1&code=" + kCode43, now,
       nullptr},
      {"extra parameter", ok + kCode43 + "&x=1", now, invalid},
      {"code twice", ok + kCode43 + "&code=" + kCode43, now, invalid},
      {"empty state", "https://localhost/auth/callback?request_id=req-1&state=&code=" + kCode43,
       now, invalid},
      {"wrong state", "https://localhost/auth/callback?request_id=req-1&state=s2&code=" + kCode43,
       now, invalid},
      {"wrong request",
       "https://localhost/auth/callback?request_id=r2&state=state-1&code=" + kCode43, now, invalid},
      {"other host",
       "https://evil.example/auth/callback?request_id=req-1&state=state-1&code=" + kCode43, now,
       invalid},
      {"other path", "https://localhost/auth/other?request_id=req-1&state=state-1&code=" + kCode43,
       now, invalid},
      {"port 8443",
       "https://localhost:8443/auth/callback?request_id=req-1&state=state-1&code=" + kCode43, now,
       invalid},
      {"fragment", ok + kCode43 + "#f", now, invalid},
      {"expired", ok + kCode43, now.addSecs(300), invalid},
      {"code 42", ok + QString(42, 'c'), now, "Invalid authorization code"},
      {"code 129", ok + QString(129, 'c'), now, "Invalid authorization code"},
      {"code 128", ok + QString(128, 'c'), now, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl link(c.link);
    if (!c.error) {
      // On acceptance the returned code must equal the code query item unchanged.
      EXPECT_EQ(validateAuthCallback(link, pending, c.now).code,
                QUrlQuery(link).queryItemValue("code"));
      continue;
    }
    // A call that returns instead of throwing is a test failure; a throw must carry exactly the
    // expected message.
    try {
      validateAuthCallback(link, pending, c.now);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Spaces, tabs, newlines and hyphens are dropped and letters upper-cased, so "abcd - efgh - jkmn"
// becomes "ABCDEFGHJKMN". The cases refuse I, O, 0 and 1, and any result of 11 or 13 characters.
TEST(AuthLinks, NormalisesPairingCodes) {
  struct Case {
    QString typed;
    std::optional<QString> sent;
  };
  const Case cases[] = {
      {"abcd efgh jkmn", "ABCDEFGHJKMN"}, {"abcd - efgh - jkmn", "ABCDEFGHJKMN"},
      {"ABCD-EFGH-JKMN", "ABCDEFGHJKMN"}, {"\tab23 45cd\n6789", "AB2345CD6789"},
      {"ABCD-EFGH-JKMI", std::nullopt},   {"ABCD-EFGH-JKMO", std::nullopt},
      {"ABCD-EFGH-JKM0", std::nullopt},   {"ABCD-EFGH-JKM1", std::nullopt},
      {"ABCD-EFGH-JKM", std::nullopt},    {"ABCD-EFGH-JKMNP", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    EXPECT_EQ(normalizePairCode(c.typed), c.sent);
  }
}

TEST(AuthLinks, PkceChallengeIsTheS256OfTheVerifier) {
  // The example pair of RFC 7636, appendix B.
  const Pkce pkce{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "s"};
  EXPECT_EQ(pkce.challenge(), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  // Two calls inside create must give different verifier and state values.
  const Pkce fresh = Pkce::create();
  EXPECT_NE(fresh.verifier, fresh.state);
  // toString shows none of the fields, only the redaction marker.
  EXPECT_EQ(fresh.toString(), QStringLiteral("Pkce([redacted])"));
  EXPECT_EQ((PendingAuth{"r", "s", kCallback, utcNow()}.toString()),
            QStringLiteral("PendingAuth([redacted])"));
  // Whatever reaches a log carries none of the secrets.
  QString logged;
  // Streams all three secret-bearing types into one QDebug string so the checks below see the real
  // log output.
  QDebug(&logged) << fresh << PendingAuth{"req-9", fresh.state, kCallback, utcNow()}
                  << AuthorizationCode{kCode43};
  EXPECT_FALSE(logged.contains(fresh.verifier));
  EXPECT_FALSE(logged.contains(fresh.state));
  EXPECT_FALSE(logged.contains(kCode43));
  // The marker shows the code was streamed and redacted, not left out of the output.
  EXPECT_TRUE(logged.contains("AuthorizationCode([redacted])"));
}

// The service side of sign-in, played by a real local HTTPS server.
class AuthFixture : public ::testing::Test {
 protected:
  // Members are initialised in declaration order. The fields answer reads come before server_, and
  // secrets_ comes before session_, which are the conditions these initialisers rely on. The
  // constructor body then runs once the server exists.
  AuthFixture() : server_([this](const ServedRequest& r) { return answer(r); }) {
    HttpNativeApiOptions options;
    options.timeout = 1s;
    // The client trusts the test server's certificate authority in addition to its normal set.
    options.extraCaCertificates = {server_.caCertificate()};
    // The network layer is given the server's actual port, while the base URL below names no port.
    options.network = std::make_unique<test::LoopbackNetwork>(server_.serverPort());
    // The token provider reads session_ at each request, so a request made after sign-in carries
    // the current access token, as the logout test checks.
    api_ = std::make_shared<HttpNativeApi>(
        QUrl("https://localhost/api/app/v1/"),
        [this]() -> QCoro::Task<std::optional<QString>> { co_return session_->accessToken(); },
        std::move(options));
    // The repository, session store and installation identity all share secrets_. The clock lambda
    // calls clock_ through this, so a test that reassigns clock_ later changes what both stores
    // see.
    repository_ = std::make_shared<AuthRepository>(
        api_, session_, secrets_, std::make_shared<InstallationIdentity>(secrets_),
        AuthSettings{kCallback, kBot}, [this] { return clock_(); });
  }

  // Each call bumps issued_, so the first session answered is access-1/refresh-1, the second
  // access-2/refresh-2. The member is mutable because this method is const. Expiries are 900 s and
  // 30 days from the real time.
  QJsonObject sessionAnswer(const QString& user = "user-1") const {
    const QDateTime now = utcNow();
    return QJsonObject{{"access_token", "access-" + QString::number(++issued_)},
                       {"refresh_token", "refresh-" + QString::number(issued_)},
                       {"session_id", "session-1"},
                       {"device_id", "device-1"},
                       {"access_expires_at", iso(now.addSecs(900))},
                       {"refresh_expires_at", iso(now.addDays(30))},
                       {"user", QJsonObject{{"id", user}, {"first_name", "Sara"}}}};
  }

  // Stores each request body under the full target path before dispatching on its suffix. A body
  // that is not a JSON object is recorded as an empty object.
  ServedResponse answer(const ServedRequest& request) {
    const QByteArray path = request.target;
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    bodies_[path].append(body);
    if (path.endsWith("/auth/requests")) {
      // requestLifetime_ sets how far ahead the sign-in request expires. The refusal test uses 601
      // and -1, and 300 is accepted.
      const QDateTime expiry = utcNow().addSecs(requestLifetime_);
      return json(
          200,
          QJsonObject{{"request_id", "req-1"}, {"bot_url", botUrl_}, {"expires_at", iso(expiry)}});
    }
    if (path.endsWith("/auth/refresh")) {
      // Sends only a status line; restore reports this answer as a network failure.
      if (refreshFails_) return ServedResponse{"HTTP/1.1 200 OK\r\n", true};
      // The refresh answer is held back 30 ms before it is sent.
      return json(200, sessionAnswer(), 30);
    }
    if (path.endsWith("/auth/telegram/exchange") || path.endsWith("/auth/pairing/redeem")) {
      // exchangeDelayMs_ keeps an exchange in flight, 100 ms in the race tests, so a second
      // callback or a logout arrives while it runs.
      return json(200, sessionAnswer(), exchangeDelayMs_);
    }
    if (path.endsWith("/auth/logout")) return jsonResponse(204, {}, {}, {});
    // Any path not scripted above gets 404.
    return jsonResponse(404, "{}");
  }

  static ServedResponse json(int status, const QJsonObject& object, int delayMs = 0) {
    ServedResponse response = jsonResponse(status, QJsonDocument(object).toJson());
    response.delayMs = delayMs;
    return response;
  }

  // Counts requests the server actually received whose target ends with the suffix. Tests use it
  // to show a request was or was not sent.
  int requestsTo(const QByteArray& suffix) const {
    int count = 0;
    for (const auto& r : server_.requests()) count += r.target.endsWith(suffix) ? 1 : 0;
    return count;
  }

  // Signs in through the callback flow and returns the user.
  AppUser signIn() {
    // Begins a sign-in, then answers it with a callback carrying the state the repository sent and
    // the 43-character code.
    auto link = test::outcomeOf(repository_->begin());
    EXPECT_TRUE(link.value.has_value());
    const QJsonObject sent = bodies_.value("/api/app/v1/auth/requests").last();
    auto user =
        test::outcomeOf(repository_->exchange(callbackLink(sent.value("state").toString())));
    EXPECT_TRUE(user.value.has_value());
    // On failure this returns an empty AppUser; the EXPECTs above have already marked the test
    // failed.
    return user.value.value_or(AppUser{});
  }

  // request_id is fixed to "req-1", the id the fake server hands out.
  static QUrl callbackLink(const QString& state, const QString& code = kCode43) {
    return QUrl("https://localhost/auth/callback?request_id=req-1&state=" + state +
                "&code=" + code);
  }

  std::function<QDateTime()> clock_ = utcNow;
  mutable int issued_ = 0;
  int requestLifetime_ = 300;
  int exchangeDelayMs_ = 0;
  bool refreshFails_ = false;
  // 30-character payload, inside the 20 to 54 range isSignInBotLink accepts.
  QString botUrl_ = "https://t.me/" + kBot + "?start=app_login_" + QString(30, 'x');
  QMap<QByteArray, QList<QJsonObject>> bodies_;
  ApiTestServer server_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SessionStore> session_ =
      std::make_shared<SessionStore>(secrets_, [this] { return clock_(); });
  std::shared_ptr<HttpNativeApi> api_;
  std::shared_ptr<AuthRepository> repository_;
};

// The challenge sent must be the S256 of the verifier stored under "pending_auth". That shows the
// verifier is kept locally and only its challenge is sent. Installation id and request id must
// match between what was sent, the server's answer and what was stored.
TEST_F(AuthFixture, BeginSendsTheChallengeAndKeepsThePendingSignIn) {
  auto link = test::outcomeOf(repository_->begin());
  ASSERT_TRUE(link.value.has_value());
  EXPECT_EQ(*link.value, QUrl(botUrl_));
  const QJsonObject sent = bodies_.value("/api/app/v1/auth/requests").value(0);
  const QJsonObject pending =
      QJsonDocument::fromJson(secrets_->values.value("pending_auth").toUtf8()).object();
  EXPECT_EQ(sent.value("code_challenge").toString(),
            (Pkce{pending.value("verifier").toString(), {}}.challenge()));
  EXPECT_EQ(sent.value("code_challenge_method"), "S256");
  EXPECT_EQ(sent.value("state"), pending.value("state"));
  EXPECT_EQ(sent.value("redirect_uri"), "https://localhost/auth/callback");
  EXPECT_EQ(sent.value("platform"), "windows");
  EXPECT_EQ(sent.value("app_version"), "0.13.3");
  EXPECT_EQ(sent.value("installation_id"), pending.value("installation_id"));
  EXPECT_EQ(pending.value("request_id"), "req-1");
}

// Each refused answer must surface as invalidResponse with no pending sign-in stored. The loop
// reuses one fixture, so each case also shows the earlier refusal left nothing behind.
TEST_F(AuthFixture, BeginRefusesBadAnswersAndStoresNothing) {
  struct Case {
    const char* name;
    int lifetime;
    QString botUrl;
  };
  const QString good = botUrl_;
  const Case cases[] = {
      {"601 seconds", 601, good},
      {"already expired", -1, good},
      {"second parameter", 300, good + "&x=1"},
      {"19 characters", 300, "https://t.me/" + kBot + "?start=app_login_" + QString(19, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requestLifetime_ = c.lifetime;
    botUrl_ = c.botUrl;
    auto failure = test::outcomeOf(repository_->begin()).errorAs<ApiFailure>();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
    EXPECT_FALSE(secrets_->values.contains("pending_auth"));
  }
}

TEST_F(AuthFixture, ExchangeSignsInAndUsesUpThePendingSignIn) {
  const AppUser user = signIn();
  EXPECT_EQ(user, (AppUser{"user-1", "Sara"}));
  EXPECT_EQ(repository_->user(), user);
  EXPECT_FALSE(secrets_->values.contains("pending_auth"));
  // refresh-1 because this is the first session the fake server issued.
  EXPECT_EQ(secrets_->values.value("refresh_token"), "refresh-1");
  const QJsonObject sent = bodies_.value("/api/app/v1/auth/telegram/exchange").value(0);
  EXPECT_EQ(sent.value("code"), kCode43);
  EXPECT_EQ(sent.value("request_id"), "req-1");
  // The stored verifier travels with the exchange; its exact value is checked through the
  // challenge in the begin test.
  EXPECT_FALSE(sent.value("code_verifier").toString().isEmpty());
  // The same link again finds no pending sign-in.
  auto again = test::outcomeOf(repository_->exchange(callbackLink(sent.value("state").toString())));
  ASSERT_TRUE(again.errorAs<ApiFailure>().has_value());
  // The pending sign-in was consumed by the first exchange, so a replay is refused as
  // unauthorized.
  EXPECT_EQ(again.errorAs<ApiFailure>()->kind(), ApiFailureKind::unauthorized);
}

// A callback with the wrong state fails validation before any request is sent, and the stored
// pending sign-in stays byte for byte as it was.
TEST_F(AuthFixture, RefusedCallbackKeepsThePendingSignIn) {
  test::outcomeOf(repository_->begin());
  const QString stored = secrets_->values.value("pending_auth");
  auto wrong = test::outcomeOf(repository_->exchange(callbackLink("not-the-state")));
  ASSERT_TRUE(wrong.errorAs<FormatError>().has_value());
  EXPECT_EQ(secrets_->values.value("pending_auth"), stored);
  EXPECT_EQ(requestsTo("/auth/telegram/exchange"), 0);
}

TEST_F(AuthFixture, SecondCallbackDuringAnExchangeConflicts) {
  test::outcomeOf(repository_->begin());
  const QString state = bodies_.value("/api/app/v1/auth/requests").last().value("state").toString();
  exchangeDelayMs_ = 100;
  test::Outcome<AppUser> first;
  test::Outcome<AppUser> second;
  // Both exchanges are started before either is awaited, so the second begins while the first
  // waits on the 100 ms server delay.
  auto both = [&]() -> QCoro::Task<> {
    auto a = test::capture(repository_->exchange(callbackLink(state)), first);
    auto b = test::capture(repository_->exchange(callbackLink(state)), second);
    co_await std::move(a);
    co_await std::move(b);
  };
  QCoro::waitFor(both());
  EXPECT_TRUE(first.value.has_value());
  ASSERT_TRUE(second.errorAs<ApiFailure>().has_value());
  // The first exchange succeeds; the overlapping one is refused with conflict.
  EXPECT_EQ(second.errorAs<ApiFailure>()->kind(), ApiFailureKind::conflict);
}

// A logout started while the exchange waits on the server wins. The exchange reports unauthorized,
// and no user, access token or refresh token remains from its late answer.
TEST_F(AuthFixture, SignOutDuringAnExchangeLeavesNobodySignedIn) {
  test::outcomeOf(repository_->begin());
  const QString state = bodies_.value("/api/app/v1/auth/requests").last().value("state").toString();
  exchangeDelayMs_ = 100;
  test::Outcome<AppUser> exchanged;
  test::Outcome<void> loggedOut;
  auto both = [&]() -> QCoro::Task<> {
    auto a = test::capture(repository_->exchange(callbackLink(state)), exchanged);
    auto b = test::capture(repository_->logout(), loggedOut);
    co_await std::move(a);
    co_await std::move(b);
  };
  QCoro::waitFor(both());
  EXPECT_TRUE(loggedOut.done);
  ASSERT_TRUE(exchanged.errorAs<ApiFailure>().has_value());
  EXPECT_EQ(exchanged.errorAs<ApiFailure>()->kind(), ApiFailureKind::unauthorized);
  EXPECT_FALSE(repository_->user().has_value());
  EXPECT_FALSE(session_->accessToken().has_value());
  EXPECT_FALSE(secrets_->values.contains("refresh_token"));
}

// Ten callers ask for a token while only a refresh token is stored. Exactly one refresh request is
// sent and all ten get its access-1. The stored token is sent and then replaced by the rotated
// refresh-1.
TEST_F(AuthFixture, ConcurrentExpiredCallersShareOneRefresh) {
  secrets_->values.insert("refresh_token", "stored-refresh");
  std::vector<test::Outcome<std::optional<QString>>> outcomes(10);
  auto all = [&]() -> QCoro::Task<> {
    std::vector<QCoro::Task<>> tasks;
    for (auto& outcome : outcomes) {
      // Tasks are all created before any is awaited, so the ten calls run concurrently.
      tasks.push_back(test::capture(repository_->ensureAccessToken(), outcome));
    }
    for (auto& task : tasks) co_await std::move(task);
  };
  QCoro::waitFor(all());
  EXPECT_EQ(requestsTo("/auth/refresh"), 1);
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, std::optional<QString>("access-1"));
  }
  EXPECT_EQ(bodies_.value("/api/app/v1/auth/refresh").value(0).value("refresh_token"),
            "stored-refresh");
  EXPECT_EQ(secrets_->values.value("refresh_token"), "refresh-1");
  // With a valid token no further refresh is made.
  test::outcomeOf(repository_->ensureAccessToken());
  EXPECT_EQ(requestsTo("/auth/refresh"), 1);
}

// First step: with the clock set exactly to the token's expiry, accessToken returns nothing, so a
// token counts as expired at its expiry instant. Second step: a token expiring now therefore
// forces a refresh before ensureAccessToken answers.
TEST_F(AuthFixture, TokenThatExpiresNowIsRefreshedFirst) {
  signIn();
  const QDateTime expiry = utcNow().addSecs(900);
  session_->setAccessToken("about-to-expire", expiry);
  clock_ = [expiry] { return expiry; };
  EXPECT_FALSE(session_->accessToken().has_value());
  clock_ = utcNow;
  session_->setAccessToken("expired", utcNow());
  auto token = test::outcomeOf(repository_->ensureAccessToken());
  EXPECT_EQ(requestsTo("/auth/refresh"), 1);
  ASSERT_TRUE(token.value.has_value());
  EXPECT_NE(*token.value, std::optional<QString>("expired"));
}

TEST_F(AuthFixture, FailedRefreshAtStartUpSignsOut) {
  secrets_->values.insert("refresh_token", "stored-refresh");
  // A leftover pending sign-in is planted to show a failed restore removes it too.
  secrets_->values.insert("pending_auth", "{}");
  refreshFails_ = true;
  auto restored = test::outcomeOf(repository_->restore());
  ASSERT_TRUE(restored.errorAs<ApiFailure>().has_value());
  EXPECT_EQ(restored.errorAs<ApiFailure>()->kind(), ApiFailureKind::network);
  EXPECT_FALSE(secrets_->values.contains("refresh_token"));
  EXPECT_FALSE(secrets_->values.contains("pending_auth"));
  EXPECT_FALSE(repository_->user().has_value());
  // An installation id is still present after the sign-out.
  EXPECT_FALSE(secrets_->values.value("installation_id").isEmpty());
}

TEST_F(AuthFixture, PairingSendsTheNormalisedCodeOrNothing) {
  // The trailing O is not an allowed character, so normalisation refuses the code. No connection
  // reaches the server, yet the failure is still reported as invalidResponse.
  auto refused = test::outcomeOf(repository_->redeemPairCode("abcd-efgh-jkmO"));
  ASSERT_TRUE(refused.errorAs<ApiFailure>().has_value());
  EXPECT_EQ(refused.errorAs<ApiFailure>()->kind(), ApiFailureKind::invalidResponse);
  EXPECT_EQ(server_.connections(), 0);

  auto user = test::outcomeOf(repository_->redeemPairCode("abcd - efgh jkmn"));
  ASSERT_TRUE(user.value.has_value());
  const QJsonObject sent = bodies_.value("/api/app/v1/auth/pairing/redeem").value(0);
  // The typed "abcd - efgh jkmn" is sent in normalised form.
  EXPECT_EQ(sent.value("code"), "ABCDEFGHJKMN");
  EXPECT_EQ(sent.value("platform"), "windows");
  EXPECT_EQ(sent.value("installation_id"), secrets_->values.value("installation_id"));
}

// Logout must send the session id in its body and the current access token, access-1 from signIn,
// as a bearer header. Afterwards the user and refresh token are cleared.
TEST_F(AuthFixture, LogoutTellsTheServiceAndClearsEverything) {
  signIn();
  auto done = test::outcomeOf(repository_->logout());
  EXPECT_TRUE(done.done);
  EXPECT_EQ(bodies_.value("/api/app/v1/auth/logout").value(0).value("session_id"), "session-1");
  const auto logoutRequest =
      std::find_if(server_.requests().begin(), server_.requests().end(),
                   [](const ServedRequest& r) { return r.target.endsWith("/auth/logout"); });
  ASSERT_NE(logoutRequest, server_.requests().end());
  // Headers are looked up by lower-case name.
  EXPECT_EQ(logoutRequest->headers.value("authorization"), "Bearer access-1");
  EXPECT_FALSE(repository_->user().has_value());
  EXPECT_FALSE(secrets_->values.contains("refresh_token"));
}

}  // namespace
}  // namespace zelmor
