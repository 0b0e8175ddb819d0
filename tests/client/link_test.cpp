/*
 * Tests how links are judged and routed. LinkPolicy decides which https links may open outside the
 * app and which are bot intents, and ExternalLinks launches only those. classifyDeepLink sorts
 * incoming links into sign-in callbacks, pairing codes or ignored links. DeepLinkHandler is
 * exercised over a real HttpNativeApi, SessionStore, AuthRepository and AuthController talking to
 * a local test server, with its pairing and sign-in actions recorded by the fixture.
 * SingleInstance passes a launch link to a running instance, and the URL-scheme desktop entry is
 * checked for correct quoting. Table tests run each row under SCOPED_TRACE so a failing row names
 * its link.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>

#include "core/actions/deep_link.hpp"
#include "core/actions/deep_link_handler.hpp"
#include "core/actions/external_links.hpp"
#include "core/actions/link_policy.hpp"
#include "core/actions/single_instance.hpp"
#include "core/actions/url_scheme_registration.hpp"
#include "core/api/http_native_api.hpp"
#include "core/auth/auth_controller.hpp"
#include "tests/client/api_test_server.hpp"
#include "tests/client/api_test_support.hpp"
#include "tests/client/memory_secret_store.hpp"

namespace zelmor {
namespace {

using test::jsonResponse;
using test::ServedRequest;
using test::ServedResponse;
using namespace std::chrono_literals;

using test::kCallback;

// The policy gets a bot name and an allowed host list. isHttps rejects another scheme, a
// non-default port, user info and a fragment. external also needs a host in the list, compared
// without case and never by suffix. botIntent needs the allowed bot host, the bot's own name as
// the path and a lone start item of the accepted form.
TEST(LinkPolicy, DecidesWhichLinksMayBeOpened) {
  const LinkPolicy policy(QStringLiteral("zelmorbot"),
                          {QStringLiteral("localhost"), QStringLiteral("t.me")});
  // app_ followed by 20 letters, the start value this table accepts as a bot intent.
  const QString start = "app_" + QString(20, 'a');
  struct Case {
    const char* link;
    bool https;
    bool external;
    bool botIntent;
  };
  const QByteArray bot = "https://t.me/zelmorbot?start=" + start.toLatin1();
  const Case cases[] = {
      {"https://localhost/help", true, true, false},
      {"https://localhost:443/help", true, true, false},
      {"https://LOCALHOST/help", true, true, false},  // host names compare in lower case
      {"https://localhost:8443/help", false, false, false},
      {"http://localhost/help", false, false, false},
      {"https://u@localhost/help", false, false, false},
      {"https://localhost/help#top", false, false, false},
      {"https://example.com/help", true, false, false},
      {"https://localhost.example.com/", true, false, false},
      {bot.constData(), true, true, true},
      {"https://t.me/zelmorbot?start=app_short", true, true, false},
      {"https://t.me/zelmorbot?start=buy_aaaaaaaaaaaaaaaaaaaaaaaa", true, true, false},
      {"https://t.me/zelmorbot?start=app_aaaaaaaaaaaaaaaaaaaa&x=1", true, true, false},
      {"https://t.me/otherbot?start=app_aaaaaaaaaaaaaaaaaaaa", true, true, false},
      {"https://t.me/zelmorbot?start=app_aaaaaaaaaaaaaaaaaaaa#f", false, false, false},
      {"https://example.com/zelmorbot?start=app_aaaaaaaaaaaaaaaaaaaa", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // StrictMode makes malformed text invalid instead of correcting it, so each row reaches the
    // policy as written.
    const QUrl url(QString::fromUtf8(c.link), QUrl::StrictMode);
    EXPECT_EQ(LinkPolicy::isHttps(url), c.https);
    EXPECT_EQ(policy.external(url), c.external);
    EXPECT_EQ(policy.botIntent(url), c.botIntent);
  }
  // With no bot name configured, even the link accepted above is not a bot intent.
  EXPECT_FALSE(LinkPolicy(QString(), {}).botIntent(QUrl(QString::fromLatin1(bot))));
}

TEST(ExternalLinks, OpensOnlyWhatThePolicyAllows) {
  QList<QUrl> launched;
  bool launcherWorks = true;
  ExternalLinks links(LinkPolicy(QStringLiteral("zelmorbot"), {QStringLiteral("localhost")}),
                      [&](const QUrl& link) {
                        launched.append(link);
                        return launcherWorks;
                      });
  struct Case {
    const char* link;
    bool external;
    bool bot;
  };
  const Case cases[] = {
      {"https://localhost/support", true, false},
      {"https://evil.example/support", false, false},
      {"http://localhost/support", false, false},
      {"https://t.me/zelmorbot?start=app_login_aaaaaaaaaaaaaaaaaaaaaaaa", false, true},
      {"https://t.me/zelmorbot?start=app_aaaaaaaaaaaaaaaaaaaaaaaa", false, true},
      {"https://t.me/otherbot?start=app_aaaaaaaaaaaaaaaaaaaaaaaa", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const QUrl url(QString::fromUtf8(c.link));
    launched.clear();
    EXPECT_EQ(links.open(url), c.external);
    EXPECT_EQ(links.openBotLink(url), c.bot);
    // Each row launches exactly once per method that accepted it, so a link is never opened by
    // both.
    EXPECT_EQ(launched.size(), int(c.external) + int(c.bot));
  }
  launcherWorks = false;
  // When the launcher reports failure, open() returns false even for an allowed link.
  EXPECT_FALSE(links.open(QUrl("https://localhost/support")));
}

// Callbacks in the zelmor scheme are rewritten to the https callback, keeping query and fragment.
// A port, user info or another path is ignored. A pairing code must be the only query item, in
// upper case, twelve characters with optional dashes every four. A fragment, a duplicate, a wrong
// length or lower case is ignored, and so is ABCD-EFGH-JKMO.
TEST(DeepLink, ClassifiesLinksAgainstTheCallback) {
  enum Kind { ignored, signIn, pair };
  struct Case {
    const char* link;
    Kind kind;
    const char* value;  // the https link or the code
  };
  const Case cases[] = {
      {"zelmor://auth/callback?request_id=r&state=s&code=c", signIn,
       "https://localhost/auth/callback?request_id=r&state=s&code=c"},
      {"zelmor://auth/callback?a=1#frag", signIn, "https://localhost/auth/callback?a=1#frag"},
      {"zelmor://auth:8080/callback?a=1", ignored, nullptr},
      {"zelmor://user@auth/callback?a=1", ignored, nullptr},
      {"zelmor://auth/other?a=1", ignored, nullptr},
      {"https://localhost/auth/callback?request_id=r", signIn,
       "https://localhost/auth/callback?request_id=r"},
      {"https://localhost:443/auth/callback?x=1", signIn,
       "https://localhost:443/auth/callback?x=1"},
      {"https://localhost:8443/auth/callback?x=1", ignored, nullptr},
      {"https://localhost/auth/other?x=1", ignored, nullptr},
      {"http://localhost/auth/callback?x=1", ignored, nullptr},
      {"https://example.com/auth/callback?x=1", ignored, nullptr},
      {"https://localhost/auth/callback?pair_code=ABCD-EFGH-JKMN", pair, "ABCD-EFGH-JKMN"},
      {"zelmor://auth/callback?pair_code=ABCDEFGHJKMN", pair, "ABCDEFGHJKMN"},
      {"https://localhost/auth/callback?pair_code=ABCDEFGHJKM", ignored, nullptr},
      {"https://localhost/auth/callback?pair_code=ABCD-EFGH-JKMO", ignored, nullptr},
      {"https://localhost/auth/callback?pair_code=abcd-efgh-jkmn", ignored, nullptr},
      {"https://localhost/auth/callback?pair_code=ABCD-EFGH-JKMN&x=1", ignored, nullptr},
      {"https://localhost/auth/callback?pair_code=ABCD-EFGH-JKMN&pair_code=ABCD-EFGH-JKMN", ignored,
       nullptr},
      {"https://localhost/auth/callback?pair_code=ABCD-EFGH-JKMN#f", ignored, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const DeepLink result = classifyDeepLink(QUrl(QString::fromUtf8(c.link)), kCallback);
    switch (c.kind) {
      case ignored:
        EXPECT_TRUE(std::holds_alternative<IgnoredLink>(result));
        break;
      case signIn:
        ASSERT_TRUE(std::holds_alternative<SignInCallbackLink>(result));
        EXPECT_EQ(std::get<SignInCallbackLink>(result).link, QUrl(QString::fromUtf8(c.value)));
        break;
      case pair:
        ASSERT_TRUE(std::holds_alternative<PairCodeLink>(result));
        EXPECT_EQ(std::get<PairCodeLink>(result).code, QString::fromUtf8(c.value));
        break;
    }
  }
}

using test::MemorySecretStore;

// The handler over a real controller and repository, with the service on a local server.
class DeepLinkHandlerTest : public ::testing::Test {
 protected:
  // The server answers through answer(), and the API reaches it through LoopbackNetwork on the
  // server's port, trusting its CA certificate, with a 2 s timeout. The access token comes from
  // the session store. waitFor(build()) finishes building the controller before the handler is
  // made. The handler's pairing and sign-in actions append to pairCodes_ and signIns_.
  DeepLinkHandlerTest() : server_([this](const ServedRequest& r) { return answer(r); }) {
    HttpNativeApiOptions options;
    options.timeout = 2s;
    options.extraCaCertificates = {server_.caCertificate()};
    options.network = std::make_unique<test::LoopbackNetwork>(server_.serverPort());
    auto session = std::make_shared<SessionStore>(secrets_, utcNow);
    auto api = std::make_shared<HttpNativeApi>(
        QUrl("https://localhost/api/app/v1/"),
        [session]() -> QCoro::Task<std::optional<QString>> { co_return session->accessToken(); },
        std::move(options));
    repository_ = std::make_shared<AuthRepository>(
        api, session, secrets_, std::make_shared<InstallationIdentity>(secrets_),
        AuthSettings{kCallback, QStringLiteral("zelmorbot")}, utcNow);
    auth_ = std::make_unique<AuthController>(repository_, true);
    QCoro::waitFor(auth_->build());
    handler_ = std::make_unique<DeepLinkHandler>(
        kCallback, auth_.get(),
        DeepLinkHandler::Actions{[] { return true; },
                                 [this](const QString& code) { pairCodes_.append(code); },
                                 [this](bool signedIn) { signIns_.append(signedIn); }});
  }

  static QDateTime utcNow() { return QDateTime::currentDateTimeUtc(); }

  // Only the exchange endpoint answers, with access valid for 600 s and refresh for nine days.
  // Everything else gets 404. The 150 ms delay keeps the first exchange in flight while a second
  // callback arrives.
  ServedResponse answer(const ServedRequest& request) {
    if (request.target.endsWith("/auth/telegram/exchange")) {
      const QDateTime now = utcNow();
      ServedResponse response = jsonResponse(
          200,
          QJsonDocument(QJsonObject{{"access_token", "a"},
                                    {"refresh_token", "r"},
                                    {"session_id", "s"},
                                    {"device_id", "d"},
                                    {"access_expires_at", now.addSecs(600).toString(Qt::ISODate)},
                                    {"refresh_expires_at", now.addDays(9).toString(Qt::ISODate)},
                                    {"user", QJsonObject{{"id", "u1"}}}})
              .toJson());
      response.delayMs = 150;
      return response;
    }
    return jsonResponse(404, "{}");
  }

  // Writes the pending sign-in record as JSON under "pending_auth", expiring in 300 s. Its
  // request_id req-1 and state must match the callback for the exchange to proceed.
  void storePending(const QString& state) {
    secrets_->values.insert(
        "pending_auth",
        QString::fromUtf8(
            QJsonDocument(QJsonObject{{"request_id", "req-1"},
                                      {"state", state},
                                      {"verifier", QString(43, 'v')},
                                      {"expires_at", utcNow().addSecs(300).toString(Qt::ISODate)},
                                      {"redirect", kCallback.toString()},
                                      {"installation_id", QString(43, 'i')}})
                .toJson()));
  }

  QUrl callbackLink(const QString& state) const {
    return QUrl("zelmor://auth/callback?request_id=req-1&state=" + state +
                "&code=" + QString(43, 'c'));
  }

  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  // Built in the constructor's initializer list, before the body reads its port and certificate.
  // secrets_, declared above, already exists by then.
  test::ApiTestServer server_;
  std::shared_ptr<AuthRepository> repository_;
  std::unique_ptr<AuthController> auth_;
  std::unique_ptr<DeepLinkHandler> handler_;
  QStringList pairCodes_;
  // The outcome of each handled sign-in callback.
  QList<bool> signIns_;
};

TEST_F(DeepLinkHandlerTest, PairingLinkHandsOnItsCode) {
  QCoro::waitFor(
      handler_->handleLink(QUrl("https://localhost/auth/callback?pair_code=ABCD-EFGH-JKMN")));
  EXPECT_EQ(pairCodes_, QStringList{"ABCD-EFGH-JKMN"});
  // A non-default port makes the second link ignored, so no code is added.
  QCoro::waitFor(handler_->handleLink(QUrl("https://localhost:8443/auth/callback?pair_code=X")));
  EXPECT_EQ(pairCodes_.size(), 1);
  EXPECT_TRUE(signIns_.isEmpty());
}

// With no pending record stored, the callback ends as one failed sign-in, and the handler is idle
// afterwards.
TEST_F(DeepLinkHandlerTest, CallbackWithoutPendingSignInEndsAsAFailedSignIn) {
  QCoro::waitFor(handler_->handleLink(callbackLink("s1")));
  EXPECT_EQ(signIns_, QList<bool>{false});
  EXPECT_TRUE(auth_->failed());
  EXPECT_FALSE(handler_->handlingLink());
}

// Both links are started before either is awaited. The second arrives while the delayed exchange
// runs, so it is dropped: one request, one successful outcome.
TEST_F(DeepLinkHandlerTest, SecondCallbackWhileTheFirstIsExchangedIsDropped) {
  storePending("s1");
  auto both = [&]() -> QCoro::Task<> {
    auto first = handler_->handleLink(callbackLink("s1"));
    auto second = handler_->handleLink(callbackLink("s1"));
    co_await std::move(first);
    co_await std::move(second);
  };
  QCoro::waitFor(both());
  EXPECT_EQ(signIns_, QList<bool>{true});
  EXPECT_TRUE(auth_->signedIn());
  EXPECT_EQ(auth_->userId(), "u1");
  EXPECT_EQ(server_.requests().size(), 1);
}

TEST(SingleInstance, SecondLaunchHandsItsLinkToTheFirst) {
  // A fresh name per run keeps this test from meeting another running instance.
  const QString name = "zelmor-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  SingleInstance first(name);
  ASSERT_TRUE(first.claim(std::nullopt));
  QList<QUrl> received;
  QEventLoop loop;
  QObject::connect(&first, &SingleInstance::linkReceived, &loop, [&](const QUrl& link) {
    received.append(link);
    loop.quit();
  });
  const QUrl link("zelmor://auth/callback?pair_code=ABCD-EFGH-JKMN");
  SingleInstance second(name);
  // The second claim fails and sends its link to the first instead. The loop ends on receipt or
  // after 3 s.
  EXPECT_FALSE(second.claim(link));
  QTimer::singleShot(3000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(received, QList<QUrl>{link});
}

// The program name and flags are skipped. Only links of the app's scheme or the https callback are
// taken. A file link and one over 9000 characters give no link.
TEST(SingleInstance, FindsTheLinkAmongStartArguments) {
  struct Case {
    QStringList arguments;
    std::optional<QUrl> link;
  };
  const Case cases[] = {
      {{"zelmor_client"}, std::nullopt},
      {{"zelmor_client", "--flag", "zelmor://auth/callback?a=1"},
       QUrl("zelmor://auth/callback?a=1")},
      {{"zelmor_client", "https://localhost/auth/callback?a=1"},
       QUrl("https://localhost/auth/callback?a=1")},
      {{"zelmor_client", "file:///etc/passwd"}, std::nullopt},
      {{"zelmor_client", "zelmor://auth/callback?" + QString(9000, 'a')}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SingleInstance::linkFromArguments(c.arguments), c.link);
  }
}

// The Exec line double-quotes the path. In the expected text, $, backtick and quote each get two
// backslashes, % becomes %%, and %u lets the system pass the link.
TEST(UrlSchemeRegistration, DesktopEntryQuotesTheProgramPath) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/zelmor/zelmor_client", R"(Exec="/opt/zelmor/zelmor_client" %u)"},
      {"/home/a b/zelmor", R"(Exec="/home/a b/zelmor" %u)"},
      {"/tmp/$HOME`x`/\"q\"", R"(Exec="/tmp/\\$HOME\\`x\\`/\\"q\\"" %u)"},
      {"/tmp/100%/z", R"(Exec="/tmp/100%%/z" %u)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string entry = urlSchemeDesktopEntry(c.path);
    EXPECT_NE(entry.find(std::string(c.exec) + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/zelmor;\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelmor
