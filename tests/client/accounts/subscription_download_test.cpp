// Subscription downloads against a real HTTPS server on 127.0.0.1: redirects, refusals, the size
// cap, statuses and the time limit, through the ordinary client and through the guarded client,
// whose address checks come before any connection.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

#include "core/api/dev_ca_trust.hpp"
#include "core/subscriptions/guarded_subscription_http.hpp"
#include "core/subscriptions/network_subscription_http.hpp"
#include "core/subscriptions/subscription_download.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"
#include "core/subscriptions/subscription_repository.hpp"
#include "tests/client/accounts/failure_code.hpp"
#include "tests/client/accounts/subscription_samples.hpp"
#include "tests/client/api_test_server.hpp"
#include "tests/client/api_test_support.hpp"
#include "tests/client/memory_secret_store.hpp"

namespace zelmor {
namespace {

using test::ApiTestServer;
using test::codeOf;
using test::ServedRequest;
using test::ServedResponse;

// Every test response goes through the shared helper; plain UTF-8 text is the default type, so
// each case names only the status, body or headers it varies.
ServedResponse reply(int status, const QByteArray& body, const QByteArray& headers = {},
                     const QByteArray& type = "text/plain; charset=utf-8") {
  return test::jsonResponse(status, body, headers, type);
}

ServedResponse redirectTo(const QByteArray& location) {
  // An empty location produces a 302 with no Location header at all, which the refusal test uses
  // as a redirect without a target.
  return reply(302, {}, location.isEmpty() ? QByteArray() : "Location: " + location + "\r\n");
}

// The ordinary client, sending what is addressed to localhost:443 to the test server.
class DownloadTest : public ::testing::Test {
 protected:
  // The server calls `handler` through `this` at request time, so each test can assign it after
  // construction. The client trusts the server's CA certificate, and its loopback network routes
  // localhost:443 to the server's real port.
  DownloadTest()
      : server([this](const ServedRequest& r) { return handler(r); }),
        http({server.caCertificate()},
             std::make_unique<test::LoopbackNetwork>(server.serverPort())) {}

  test::Outcome<DownloadedSubscription> download(
      const QString& path, std::chrono::milliseconds limit = std::chrono::seconds(25)) {
    return test::outcomeOf(
        downloadSubscription(http, QUrl(QStringLiteral("https://localhost") + path), limit));
  }

  // Declaration order matters: `server` is built before `http`, whose initializer reads
  // `server.caCertificate()` and `serverPort()`.
  std::function<ServedResponse(const ServedRequest&)> handler;
  ApiTestServer server;
  NetworkSubscriptionHttp http;
};

// Trace of /a1: a path-absolute redirect to /a2, then an absolute same-origin URL for /a3, then
// the relative "final?x=1", which resolves against /a3 to /final?x=1. That is three redirects and
// four requests in all.
TEST_F(DownloadTest, FollowsUpToThreeRedirectsWithinTheOrigin) {
  handler = [](const ServedRequest& r) {
    if (r.target == "/a1") return redirectTo("/a2");
    if (r.target == "/a2") return redirectTo("https://localhost/a3");
    if (r.target == "/a3") return redirectTo("final?x=1");
    if (r.target == "/r1") return redirectTo("/r2");
    if (r.target == "/r2") return redirectTo("/r3");
    if (r.target == "/r3") return redirectTo("/r4");
    if (r.target == "/r4") return redirectTo("/r5");
    // The success response carries a usage header, so the test can check that headers from the
    // final response, not from a redirect, reach the result.
    return reply(200, test::plainBody(2).toUtf8(), "Subscription-Userinfo: upload=1; total=5\r\n");
  };
  auto fetched = download(QStringLiteral("/a1"));
  ASSERT_TRUE(fetched.value) << codeOf(fetched.error)->toStdString();
  EXPECT_EQ(fetched.value->body, test::plainBody(2));
  EXPECT_EQ(fetched.value->headers.value("subscription-userinfo"), "upload=1; total=5");
  // The four requests are /a1, /a2, /a3 and /final?x=1.
  ASSERT_EQ(server.requests().size(), 4);
  const ServedRequest& last = server.requests().last();
  EXPECT_EQ(last.target, "/final?x=1");
  EXPECT_EQ(last.headers.value("user-agent"), "Zelmor/0.13.3");
  EXPECT_EQ(last.headers.value("accept"), "text/plain, application/json");

  // /r1 to /r4 are four redirects in a row. The client follows three of them, requesting /r1, /r2,
  // /r3 and /r4, then refuses the redirect from /r4 to /r5. That adds four requests, making eight.
  EXPECT_EQ(codeOf(download(QStringLiteral("/r1")).error), QStringLiteral("redirect"));
  EXPECT_EQ(server.requests().size(), 8);  // the fourth redirect is not followed
}

// Each case changes one part of the origin: the port, the host (an address in place of the name)
// or the scheme. The last case sends no target at all.
TEST_F(DownloadTest, RefusesRedirectsOutOfTheOriginOrWithoutTarget) {
  handler = [](const ServedRequest& r) {
    if (r.target == "/port") return redirectTo("https://localhost:8443/s");
    if (r.target == "/host") return redirectTo("https://127.0.0.1/s");
    if (r.target == "/http") return redirectTo("http://localhost/s");
    if (r.target == "/none") return redirectTo({});
    return reply(200, "x");
  };
  EXPECT_EQ(codeOf(download(QStringLiteral("/port")).error), QStringLiteral("redirect"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/host")).error), QStringLiteral("redirect"));
  // The scheme change is reported as invalid_url, while the port, host and missing-target cases
  // are reported as redirect.
  EXPECT_EQ(codeOf(download(QStringLiteral("/http")).error), QStringLiteral("invalid_url"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/none")).error), QStringLiteral("redirect"));
  // Four requests means one per case: no redirect produced a second request.
  EXPECT_EQ(server.requests().size(), 4);  // no request left the origin
}

TEST_F(DownloadTest, StatusesContentTypesAndBodies) {
  // `atLimit` is exactly kSubscriptionBodyLimit bytes, and /big sends one byte more.
  const QByteArray atLimit(kSubscriptionBodyLimit, 'a');
  handler = [&](const ServedRequest& r) {
    // The content type is written in mixed case and is still refused, so the type check is not
    // case-sensitive.
    if (r.target == "/html") return reply(200, "<html></html>", {}, "Text/HTML; charset=utf-8");
    if (r.target == "/401") return reply(401, "no");
    if (r.target == "/403") return reply(403, "no");
    if (r.target == "/500") return reply(500, "no");
    // A 204 with an empty body counts as http_error, not as an empty subscription.
    if (r.target == "/204") return reply(204, {});
    if (r.target == "/big") return reply(200, atLimit + 'a');
    if (r.target == "/limit") return reply(200, atLimit);
    if (r.target == "/latin1") return reply(200, "caf\xe9");
    return reply(200, "ok");
  };
  EXPECT_EQ(codeOf(download(QStringLiteral("/html")).error), QStringLiteral("invalid_content"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/401")).error), QStringLiteral("unauthorized"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/403")).error), QStringLiteral("unauthorized"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/500")).error), QStringLiteral("http_error"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/204")).error), QStringLiteral("http_error"));
  EXPECT_EQ(codeOf(download(QStringLiteral("/big")).error), QStringLiteral("too_large"));
  // A body of exactly the limit is accepted, so the cap is inclusive.
  EXPECT_EQ(download(QStringLiteral("/limit")).value->body.size(), kSubscriptionBodyLimit);
  // A lone 0xE9 byte is not valid UTF-8. The test expects this to be reported as network, not
  // invalid_content.
  EXPECT_EQ(codeOf(download(QStringLiteral("/latin1")).error), QStringLiteral("network"));
}

TEST_F(DownloadTest, TheOverallLimitEndsAStalledDownload) {
  handler = [](const ServedRequest&) {
    // The head promises 100 bytes of body, but only 7 follow, so the download waits until the 500
    // ms limit below ends it.
    ServedResponse stalled{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true};
    return stalled;
  };
  EXPECT_EQ(codeOf(download(QStringLiteral("/slow"), std::chrono::milliseconds(500)).error),
            QStringLiteral("network"));
}

TEST_F(DownloadTest, ImportReadsHeadersIntoTheSubscription) {
  // The title header takes the form "base64:" followed by the Base64 of the UTF-8 text.
  const QByteArray title = "base64:" + QStringLiteral("اشتراک طلایی").toUtf8().toBase64();
  handler = [&](const ServedRequest& r) {
    // Profile-Username begins with an ESC control character, which the import strips (see the
    // username check below). The literal is split because "\x1b" followed directly by "ali" would
    // read the "a" as another hex digit.
    QByteArray headers =
        "Subscription-Userinfo: upload=10; download=20; total=100; expire=1893456000\r\n"
        "Profile-Username: \x1b"
        "ali\r\n";
    if (r.target != "/badtitle")
      headers += "Profile-Title: " + title + "\r\n";
    else
      headers += "Profile-Title: base64:@@@\r\n";
    // The body is sent as Base64 wrapped at 76, so the import goes through decoding as well as the
    // header readers.
    return reply(200, test::base64Body(test::plainBody(3), 76).toUtf8(), headers);
  };
  const QDateTime now(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);
  // The repository gets an in-memory secret store, the fixture's client wrapped in a shared_ptr
  // whose deleter does nothing because the fixture owns `http`, and a fixed clock so `updatedAt`
  // can be compared exactly.
  SubscriptionRepository repository(std::make_shared<test::MemorySecretStore>(),
                                    std::shared_ptr<SubscriptionHttp>(&http, [](auto*) {}),
                                    [now] { return now; });
  // The address is padded with spaces. The stored url and the id are both derived from the trimmed
  // text.
  auto imported =
      test::outcomeOf(repository.importSubscription(QStringLiteral(" https://localhost/sub ")));
  ASSERT_TRUE(imported.value) << codeOf(imported.error)->toStdString();
  const LocalSubscription& s = *imported.value;
  EXPECT_EQ(s.id, QStringLiteral("local_") + stableId(u"https://localhost/sub"));
  EXPECT_EQ(s.url, QStringLiteral("https://localhost/sub"));
  EXPECT_EQ(s.name, QStringLiteral("اشتراک طلایی"));
  EXPECT_EQ(s.username, QStringLiteral("ali"));
  EXPECT_EQ(s.nodes.size(), 3);
  EXPECT_EQ(s.upload, 10);
  EXPECT_EQ(s.total, 100);
  // The expire value is read as seconds since the epoch in UTC.
  EXPECT_EQ(s.expiresAt, QDateTime::fromSecsSinceEpoch(1893456000, Qt::UTC));
  EXPECT_EQ(s.updatedAt, now);

  auto untitled =
      test::outcomeOf(repository.importSubscription(QStringLiteral("https://localhost/badtitle")));
  // "base64:@@@" does not decode, so the name falls back to the default.
  EXPECT_EQ(untitled.value->name, QStringLiteral("اشتراک من"));
  // A name the caller supplies is cleaned: the outer spaces and the U+202E direction character are
  // removed.
  auto named = test::outcomeOf(repository.importSubscription(
      QStringLiteral("https://localhost/badtitle"), QStringLiteral("  Work\u202E  ")));
  EXPECT_EQ(named.value->name, QStringLiteral("Work"));
  // A refresh keeps id and name; the user name stays unless the server announces one.
  auto refreshed = test::outcomeOf(repository.importSubscription(*s.url, std::nullopt, s));
  EXPECT_EQ(refreshed.value->name, s.name);
  EXPECT_EQ(refreshed.value->id, s.id);

  // Pasted profile text is parsed directly. The request count stays the same, the url is empty,
  // and the id comes from the pasted text.
  const qsizetype requests = server.requests().size();
  const QString pasted = test::plainBody(2);
  auto fromPaste = test::outcomeOf(repository.importSubscription(pasted));
  ASSERT_TRUE(fromPaste.value);
  EXPECT_EQ(fromPaste.value->url, std::nullopt);
  EXPECT_EQ(fromPaste.value->id, QStringLiteral("local_") + stableId(pasted));
  EXPECT_EQ(fromPaste.value->nodes.size(), 2);
  EXPECT_EQ(server.requests().size(), requests);
}

// ---- The guarded client ----

class GuardedTest : public ::testing::Test {
 protected:
  // Every guarded test shares this server: /moved redirects to /sub, and any other path answers
  // with a two-node body.
  GuardedTest()
      : server([](const ServedRequest& r) {
          if (r.target == "/moved") return redirectTo("/sub");
          return reply(200, test::plainBody(2).toUtf8());
        }) {}

  // The resolver records each host it is asked for and returns `answer`. dialAddress records the
  // address the client vetted and dials loopback instead. The address checks therefore see
  // `answer`, while the connection still reaches the test server.
  GuardedSubscriptionHttp client(QList<QHostAddress> answer, bool allowLoopback = false) {
    GuardedHttpOptions options;
    options.resolver = [this, answer](QString host) -> QCoro::Task<QList<QHostAddress>> {
      lookedUp.append(host);
      co_return answer;
    };
    options.extraCaCertificates = {server.caCertificate()};
    options.allowLoopback = allowLoopback;
    // The public test address stands for the server; it is dialled on loopback.
    options.dialAddress = [this](const QHostAddress& vetted) {
      dialled.append(vetted);
      return QHostAddress(QHostAddress::LocalHost);
    };
    return GuardedSubscriptionHttp(options);
  }

  test::Outcome<DownloadedSubscription> download(GuardedSubscriptionHttp& http, const QString& host,
                                                 const QString& path) {
    // The URL carries the server's real port, because the guarded client dials that port on the
    // substituted address.
    const QUrl url(QStringLiteral("https://%1:%2%3").arg(host).arg(server.serverPort()).arg(path));
    return test::outcomeOf(downloadSubscription(http, url));
  }

  ApiTestServer server;
  QStringList lookedUp;
  QList<QHostAddress> dialled;
};

TEST_F(GuardedTest, RefusesNonPublicAnswersBeforeAnyConnection) {
  // The answers are: empty, IPv4 loopback, a private 10.x address, a public address mixed with a
  // private one, and IPv6 loopback. The mixed answer shows that a single non-public entry refuses
  // the whole answer.
  const QList<QList<QHostAddress>> answers{
      {},
      {QHostAddress(QStringLiteral("127.0.0.1"))},
      {QHostAddress(QStringLiteral("10.1.2.3"))},
      {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("192.168.0.7"))},
      {QHostAddress(QStringLiteral("::1"))},
  };
  for (const auto& answer : answers) {
    GuardedSubscriptionHttp http = client(answer);
    EXPECT_EQ(codeOf(download(http, QStringLiteral("localhost"), QStringLiteral("/sub")).error),
              QStringLiteral("invalid_url"));
  }
  // Each case made exactly one lookup, and none of them dialled or connected.
  EXPECT_EQ(lookedUp.size(), answers.size());
  EXPECT_TRUE(dialled.isEmpty());
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(GuardedTest, ConnectsToTheVettedAddressAndChecksTheHostName) {
  const QHostAddress vetted(QStringLiteral("93.184.216.34"));
  // The answer has two addresses, and only the first is used.
  GuardedSubscriptionHttp http = client({vetted, QHostAddress(QStringLiteral("2606:2800::1"))});
  auto fetched = download(http, QStringLiteral("localhost"), QStringLiteral("/moved"));
  ASSERT_TRUE(fetched.value) << codeOf(fetched.error)->toStdString();
  EXPECT_EQ(fetched.value->body, test::plainBody(2));
  // /moved and its redirect to /sub are two requests, and each one dials the first answered
  // address.
  EXPECT_EQ(dialled, (QList<QHostAddress>{vetted, vetted}));  // one per request, the first answer
  // The Host header keeps the name and port from the URL, not the dialled address.
  EXPECT_EQ(server.requests().first().headers.value("host"),
            "localhost:" + QByteArray::number(server.serverPort()));

  // The certificate is checked against the host name, not the dialled address.
  const int before = server.connections();
  // The dial still reaches the server, so the connection count rises by one. The certificate does
  // not cover this name, so the TLS session is refused, reported as network, and no request is
  // sent.
  auto wrongName = download(http, QStringLiteral("sub.example.org"), QStringLiteral("/sub"));
  EXPECT_EQ(codeOf(wrongName.error), QStringLiteral("network"));
  EXPECT_EQ(server.connections(), before + 1);
  EXPECT_EQ(server.requests().size(), 2);  // nothing was sent over the refused TLS session
}

TEST_F(GuardedTest, LoopbackOnlyInDemoBuildsAndNeverInProduction) {
  GuardedSubscriptionHttp demo = client({QHostAddress(QStringLiteral("127.0.0.1"))}, true);
  EXPECT_TRUE(download(demo, QStringLiteral("localhost"), QStringLiteral("/sub")).value);
  GuardedSubscriptionHttp privateAnswer = client({QHostAddress(QStringLiteral("10.0.0.1"))}, true);
  EXPECT_EQ(
      codeOf(download(privateAnswer, QStringLiteral("localhost"), QStringLiteral("/sub")).error),
      QStringLiteral("invalid_url"));
  EXPECT_FALSE(devLoopbackSubscriptionsAllowed(true));
}

// The resolver waits on a Completion that nothing completes, so only the 200 ms resolveTimeout
// ends the lookup. That is reported as network, with no connection made.
TEST_F(GuardedTest, ALookupThatDoesNotAnswerEndsTheDownload) {
  GuardedHttpOptions options;
  options.resolveTimeout = std::chrono::milliseconds(200);
  options.resolver = [](QString) -> QCoro::Task<QList<QHostAddress>> {
    Completion never;
    co_await never.wait();
    co_return QList<QHostAddress>{};
  };
  GuardedSubscriptionHttp http(options);
  EXPECT_EQ(codeOf(download(http, QStringLiteral("localhost"), QStringLiteral("/sub")).error),
            QStringLiteral("network"));
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace zelmor
