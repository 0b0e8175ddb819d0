/*
 * Tests HttpNativeApi against a local TLS test server reached through LoopbackNetwork, with the
 * server's CA added to the client's trust roots. Each test builds a client through api(), which
 * fixes the base URL, the token source and the timeout. It then sets the server's answer with
 * serve() and inspects the returned failure kind or object and the requests the server recorded.
 * The cases cover how statuses and bodies map to ApiFailureKind, the success-body cap, error codes
 * and Retry-After, the shape of outgoing requests, and the checks on paths, bases and tokens that
 * fail before any connection opens.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include "core/api/api_failure.hpp"
#include "core/api/http_native_api.hpp"
#include "tests/client/api_test_server.hpp"
#include "tests/client/api_test_support.hpp"

namespace zelmor {
namespace {

using test::ApiTestServer;
using test::jsonResponse;
using test::ServedRequest;
using test::ServedResponse;
using namespace std::chrono_literals;

// The base the client accepts: https, default port, no user info, query or fragment, and a path
// ending in a slash. The base test changes each of these in turn.
const QUrl kBase(QStringLiteral("https://localhost/api/app/v1/"));

// A token source that yields the same optional token on every call; nullopt or an empty string
// stands for a signed-out client.
TokenSource fixedToken(std::optional<QString> token) {
  return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

class HttpNativeApiTest : public ::testing::Test {
 protected:
  // Until a test calls serve, every request gets 200 with an empty object.
  HttpNativeApiTest() : server_([](const ServedRequest&) { return jsonResponse(200, "{}"); }) {}

  std::unique_ptr<HttpNativeApi> api(std::optional<QUrl> base = kBase,
                                     std::optional<QString> token = QStringLiteral("tok-1"),
                                     std::chrono::milliseconds timeout = 12s) {
    HttpNativeApiOptions options;
    options.timeout = timeout;
    options.extraCaCertificates = {server_.caCertificate()};
    options.network = std::make_unique<test::LoopbackNetwork>(server_.serverPort());
    return std::make_unique<HttpNativeApi>(std::move(base), fixedToken(std::move(token)),
                                           std::move(options));
  }

  // Replaces the handler for all later requests, which then get this same response.
  void serve(ServedResponse response) {
    server_.setHandler([response](const ServedRequest&) { return response; });
  }

  ApiTestServer server_;
};

struct ResponseCase {
  const char* name;
  ServedResponse response;
  bool post;
  std::optional<ApiFailureKind> failure;  // none: success
  QJsonObject expected;
};

TEST_F(HttpNativeApiTest, MapsResponsesToResultsAndFailures) {
  const QByteArray okBody = R"({"revision":"r1","n":2})";
  const QJsonObject okObject{{"revision", "r1"}, {"n", 2}};
  // Success needs a 2xx status and a JSON object body whose media type is application/json,
  // matched case-insensitively with parameters ignored; a 204 yields an empty object. 401 maps to
  // unauthorized, 403 to forbidden, 404 to notFound, 409 and 410 to conflict, and 429 to
  // throttled. A 302, a 400 and a 500 all become unavailable.
  const ResponseCase cases[] = {
      {"json object", jsonResponse(200, okBody), false, std::nullopt, okObject},
      {"json with charset", jsonResponse(200, okBody, {}, "Application/JSON; charset=utf-8"), false,
       std::nullopt, okObject},
      {"201 post", jsonResponse(201, okBody), true, std::nullopt, okObject},
      {"html",
       jsonResponse(200, "<html></html>", {}, "text/html"),
       false,
       ApiFailureKind::invalidResponse,
       {}},
      {"no content type",
       jsonResponse(200, okBody, {}, {}),
       false,
       ApiFailureKind::invalidResponse,
       {}},
      {"json list", jsonResponse(200, "[1,2]"), false, ApiFailureKind::invalidResponse, {}},
      {"not json", jsonResponse(200, "{nope"), false, ApiFailureKind::invalidResponse, {}},
      {"bad utf-8",
       jsonResponse(200, "{\"a\":\"\xff\xfe\"}"),
       false,
       ApiFailureKind::invalidResponse,
       {}},
      {"204 post", jsonResponse(204, {}, {}, {}), true, std::nullopt, {}},
      {"302 not followed",
       jsonResponse(302, {}, "Location: https://localhost/api/app/v1/other\r\n", {}),
       false,
       ApiFailureKind::unavailable,
       {}},
      {"401", jsonResponse(401, "{}"), false, ApiFailureKind::unauthorized, {}},
      {"403", jsonResponse(403, "{}"), false, ApiFailureKind::forbidden, {}},
      {"404", jsonResponse(404, "{}"), false, ApiFailureKind::notFound, {}},
      {"409", jsonResponse(409, "{}"), true, ApiFailureKind::conflict, {}},
      {"410", jsonResponse(410, "{}"), false, ApiFailureKind::conflict, {}},
      {"429", jsonResponse(429, "{}"), false, ApiFailureKind::throttled, {}},
      {"500", jsonResponse(500, "{}"), false, ApiFailureKind::unavailable, {}},
      {"400", jsonResponse(400, "{}"), false, ApiFailureKind::unavailable, {}},
  };
  auto client = api();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.response);
    // Counting before each call lets the check below require exactly one new request per case.
    const int before = int(server_.requests().size());
    auto outcome = c.post ? test::outcomeOf(client->post(QStringLiteral("auth/refresh"), {}, false))
                          : test::outcomeOf(client->get(QStringLiteral("config"), false));
    if (c.failure) {
      auto failure = outcome.errorAs<ApiFailure>();
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->kind(), *c.failure);
      // These bodies carry no error object, so no code can be read.
      EXPECT_FALSE(failure->code().has_value());
    } else {
      ASSERT_TRUE(outcome.value.has_value());
      EXPECT_EQ(*outcome.value, c.expected);
    }
    // One request per call: nothing is retried and no redirect is followed.
    EXPECT_EQ(int(server_.requests().size()), before + 1);
  }
}

TEST_F(HttpNativeApiTest, CapsSuccessBodies) {
  auto client = api();
  // {"p":"xxxx"} padded to exactly the cap, then one byte more.
  const auto body = [](qint64 size) { return "{\"p\":\"" + QByteArray(size - 8, 'x') + "\"}"; };
  serve(jsonResponse(200, body(HttpNativeApi::kSuccessBodyLimit)));
  auto atLimit = test::outcomeOf(client->get(QStringLiteral("config"), false));
  ASSERT_TRUE(atLimit.value.has_value());
  // A body of exactly kSuccessBodyLimit is accepted; one byte more is refused as invalidResponse.
  EXPECT_EQ(atLimit.value->value("p").toString().size(), HttpNativeApi::kSuccessBodyLimit - 8);

  serve(jsonResponse(200, body(HttpNativeApi::kSuccessBodyLimit + 1)));
  auto over = test::outcomeOf(client->get(QStringLiteral("config"), false));
  ASSERT_TRUE(over.errorAs<ApiFailure>().has_value());
  EXPECT_EQ(over.errorAs<ApiFailure>()->kind(), ApiFailureKind::invalidResponse);
}

struct ErrorBodyCase {
  const char* name;
  int status;
  QByteArray body;
  QByteArray headers;
  ApiFailureKind kind;
  std::optional<QString> code;
  std::optional<std::chrono::seconds> retryAfter;
};

TEST_F(HttpNativeApiTest, ReadsCodesAndRetryDelaysFromErrors) {
  const QByteArray busy = R"({"error":{"code":"PROVIDER_BUSY","message":"x"}})";
  // padded holds a valid code but is longer than 4096 bytes. The test expects the code to be
  // dropped, while the kind still comes from the status.
  QByteArray padded = R"({"error":{"code":"PROVIDER_BUSY"},"pad":")";
  padded += QByteArray(4096, 'x') + "\"}";
  // Only codes the client recognises are kept; SOMETHING_NEW and a numeric code are dropped.
  // Retry-After is found whatever its header case and read as whole seconds from zero up. A word
  // or a negative number leaves it unset.
  const ErrorBodyCase cases[] = {
      {"known code", 503, busy, {}, ApiFailureKind::unavailable, "PROVIDER_BUSY", std::nullopt},
      {"unknown code",
       503,
       R"({"error":{"code":"SOMETHING_NEW"}})",
       {},
       ApiFailureKind::unavailable,
       std::nullopt,
       std::nullopt},
      {"code not text",
       503,
       R"({"error":{"code":7}})",
       {},
       ApiFailureKind::unavailable,
       std::nullopt,
       std::nullopt},
      {"error not object",
       404,
       R"({"error":"NOT_FOUND"})",
       {},
       ApiFailureKind::notFound,
       std::nullopt,
       std::nullopt},
      {"not json", 500, "oops", {}, ApiFailureKind::unavailable, std::nullopt, std::nullopt},
      {"over 4096 bytes", 503, padded, {}, ApiFailureKind::unavailable, std::nullopt, std::nullopt},
      {"retry-after seconds", 429, "{}", "Retry-After: 30\r\n", ApiFailureKind::throttled,
       std::nullopt, 30s},
      {"retry-after zero", 429, "{}", "retry-after: 0\r\n", ApiFailureKind::throttled, std::nullopt,
       0s},
      {"retry-after word", 429, "{}", "Retry-After: soon\r\n", ApiFailureKind::throttled,
       std::nullopt, std::nullopt},
      {"retry-after negative", 429, "{}", "Retry-After: -5\r\n", ApiFailureKind::throttled,
       std::nullopt, std::nullopt},
      {"code with delay", 429, R"({"error":{"code":"RATE_LIMITED"}})", "Retry-After: 12\r\n",
       ApiFailureKind::throttled, "RATE_LIMITED", 12s},
  };
  auto client = api();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(jsonResponse(c.status, c.body, c.headers));
    auto failure = test::outcomeOf(client->get(QStringLiteral("accounts"))).errorAs<ApiFailure>();
    ASSERT_TRUE(failure.has_value());
    // ApiFailure equality compares kind, code and retry delay together.
    EXPECT_EQ(*failure, ApiFailure(c.kind, c.code, c.retryAfter));
  }
}

TEST_F(HttpNativeApiTest, SendsHeadersQueryAndBody) {
  auto client = api();
  serve(jsonResponse(200, "{}"));
  auto got = test::outcomeOf(client->get(QStringLiteral("accounts"), true,
                                         ApiQuery{{"limit", "50"}, {"cursor", "a b&c=d+e"}}));
  ASSERT_TRUE(got.value.has_value());
  auto posted = test::outcomeOf(client->post(QStringLiteral("actions"), QJsonObject{{"type", "X"}},
                                             true, QStringLiteral("idem-42")));
  ASSERT_TRUE(posted.value.has_value());
  auto anonymous = test::outcomeOf(client->post(QStringLiteral("auth/requests"), {}, false));
  ASSERT_TRUE(anonymous.value.has_value());

  const auto& requests = server_.requests();
  ASSERT_EQ(requests.size(), 3);
  EXPECT_EQ(requests[0].method, "GET");
  // Query values are percent-encoded in full, so &, = and + inside a value cannot split it into
  // other parameters, and a space becomes %20.
  EXPECT_EQ(requests[0].target, "/api/app/v1/accounts?limit=50&cursor=a%20b%26c%3Dd%2Be");
  // The bearer token comes from the token source because the call is authenticated.
  EXPECT_EQ(requests[0].headers.value("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].headers.value("accept"), "application/json");
  // The idempotency header is sent only when a key is passed.
  EXPECT_FALSE(requests[0].headers.contains("idempotency-key"));

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/app/v1/actions");
  EXPECT_EQ(requests[1].headers.value("idempotency-key"), "idem-42");
  EXPECT_EQ(requests[1].headers.value("content-type"), "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object(), (QJsonObject{{"type", "X"}}));

  // The unauthenticated call sends no authorization header, and an empty post body still goes out
  // as an empty JSON object.
  EXPECT_FALSE(requests[2].headers.contains("authorization"));
  EXPECT_EQ(QJsonDocument::fromJson(requests[2].body).object(), QJsonObject{});
}

// The service protocol uses no cookies: a cookie the service sets is neither kept nor sent back,
// by the same client or by a fresh one after a sign-out.
TEST_F(HttpNativeApiTest, CookiesTheServiceSetsAreNeverSentBack) {
  auto client = api();
  serve(jsonResponse(200, "{}",
                     "Set-Cookie: session=abc123; Path=/; Secure\r\n"
                     "Set-Cookie: tracker=xyz; Path=/api; Max-Age=3600\r\n"));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(test::outcomeOf(client->get(QStringLiteral("config"), false)).value.has_value());
  }
  // The authenticated logout call also carries no cookie, even after two responses that set
  // cookies.
  ASSERT_TRUE(
      test::outcomeOf(client->post(QStringLiteral("auth/logout"), {}, true)).value.has_value());
  const auto& requests = server_.requests();
  ASSERT_EQ(requests.size(), 3);
  for (const ServedRequest& request : requests) {
    EXPECT_FALSE(request.headers.contains("cookie")) << request.target.constData();
  }
}

TEST_F(HttpNativeApiTest, RefusesBadPathsBeforeAnyConnection) {
  // Each path is refused: a leading, trailing or doubled slash, dot segments (also when
  // percent-encoded), a space, an empty path, a query, a fragment, a full URL, and a control
  // character.
  const char* paths[] = {"/config",
                         "auth//refresh",
                         "auth/./refresh",
                         "auth/../config",
                         "auth/refresh/",
                         "my config",
                         "",
                         "config?x=1",
                         "config#f",
                         "https://example.invalid/x",
                         "accounts/%2e%2e",
                         "conf\nig"};
  auto client = api();
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto failure =
        test::outcomeOf(client->get(QString::fromUtf8(path), false)).errorAs<ApiFailure>();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
  }
  // Zero connections shows that the path check runs before any socket is opened.
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(HttpNativeApiTest, RefusesBadBasesAndMissingTokensBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::optional<QUrl> base;
    std::optional<QString> token;
    bool authenticated;
    ApiFailureKind kind;
  };
  // A missing base fails as unavailable, while a malformed one fails as invalidResponse. A missing
  // or empty token fails as unauthorized, and these token cases are the only ones that make an
  // authenticated call.
  const Case cases[] = {
      {"no base", std::nullopt, "t", false, ApiFailureKind::unavailable},
      {"http", QUrl("http://localhost/api/app/v1/"), "t", false, ApiFailureKind::invalidResponse},
      {"port", QUrl("https://localhost:8443/api/app/v1/"), "t", false,
       ApiFailureKind::invalidResponse},
      {"user info", QUrl("https://u:p@localhost/api/app/v1/"), "t", false,
       ApiFailureKind::invalidResponse},
      {"query", QUrl("https://localhost/api/app/v1/?x=1"), "t", false,
       ApiFailureKind::invalidResponse},
      {"fragment", QUrl("https://localhost/api/app/v1/#f"), "t", false,
       ApiFailureKind::invalidResponse},
      {"path", QUrl("https://localhost/api/app/v2/"), "t", false, ApiFailureKind::invalidResponse},
      {"no slash", QUrl("https://localhost/api/app/v1"), "t", false,
       ApiFailureKind::invalidResponse},
      {"no token", kBase, std::nullopt, true, ApiFailureKind::unauthorized},
      {"empty token", kBase, QString(), true, ApiFailureKind::unauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = api(c.base, c.token);
    auto failure = test::outcomeOf(client->get(QStringLiteral("config"), c.authenticated))
                       .errorAs<ApiFailure>();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), c.kind);
  }
  EXPECT_EQ(server_.connections(), 0);

  // Explicit port 443 is the same base.
  auto client = api(QUrl("https://localhost:443/api/app/v1/"));
  EXPECT_TRUE(test::outcomeOf(client->get(QStringLiteral("config"), false)).value.has_value());
}

TEST_F(HttpNativeApiTest, StalledServerFailsWithNetworkAfterTheLimit) {
  // Promises a 100-byte body but sends only a few bytes, so only the client's timeout can end the
  // call.
  ServedResponse stalled{
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\"",
      true};
  serve(stalled);
  // A 300 ms timeout keeps the stalled cases short.
  auto client = api(kBase, "t", 300ms);
  auto failure =
      test::outcomeOf(client->get(QStringLiteral("config"), false)).errorAs<ApiFailure>();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), ApiFailureKind::network);

  // Only the status line arrives, so the stall happens while headers are read rather than the
  // body; both stalls map to network.
  ServedResponse silent{"HTTP/1.1 200 OK\r\n", true};
  serve(silent);
  failure = test::outcomeOf(client->get(QStringLiteral("config"), false)).errorAs<ApiFailure>();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), ApiFailureKind::network);
}

TEST_F(HttpNativeApiTest, UntrustedCertificateIsANetworkFailure) {
  // No extra CA is given here, so the test server's certificate is not trusted. The failure is
  // network, and the server records no request.
  HttpNativeApiOptions options;
  options.network = std::make_unique<test::LoopbackNetwork>(server_.serverPort());
  HttpNativeApi client(kBase, fixedToken("t"), std::move(options));
  auto failure = test::outcomeOf(client.get(QStringLiteral("config"), false)).errorAs<ApiFailure>();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), ApiFailureKind::network);
  EXPECT_TRUE(server_.requests().isEmpty());
}

}  // namespace
}  // namespace zelmor
