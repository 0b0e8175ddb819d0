/*
 * Runs the local dev service in-process through its request handler and checks that its answers
 * parse with the client's own readers: notification pages followed by cursor, products, checkout
 * intents and subscription documents. Each test builds a SignedInDevService, which redeems the
 * service's pairing code when it is constructed and then sends the resulting bearer token on every
 * later request. Checkout tests also read the lines the service announces, which the fixture
 * collects in the order they arrive. Requests get the /api/app/v1/ prefix, except the
 * subscription-document fetch, which calls the handler with the path taken from a returned URL.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commerce/checkout_link.hpp"
#include "core/commerce/product.hpp"
#include "core/inbox/inbox_item.hpp"
#include "tools/dev_service/dev_service_state.hpp"

namespace zelmor {
namespace {

// The local dev service speaks the same contract as the client reads: its notifications pages
// (with in-app actions the client can offer), its products and its checkout links.
struct SignedInDevService {
  // Filled by the callback handed to the service, in arrival order; tests clear it before their
  // own requests so that any line produced while signing in is not counted.
  std::vector<std::string> announced;
  // Declared after announced so that the vector already exists when the service that writes to it
  // is built.
  dev::DevServiceState service;
  // Empty until the constructor redeems the pairing code; while it is empty respond sends no
  // authorization header, which is how the redeem request itself goes out.
  std::string token;

  explicit SignedInDevService(dev::DevServiceSettings settings = {})
      : service(std::move(settings),
                [this](const std::string& line) { announced.push_back(line); }) {
    // The code is handed out with dashes, and every dash is removed before it is redeemed.
    std::string code = service.pairingCode();
    std::erase(code, '-');
    // Sent through answer, so a non-200 redeem is reported as a test failure; the token then comes
    // out empty, which the first test asserts against.
    const QJsonObject session = answer("POST", "auth/pairing/redeem",
                                       R"({"code":")" + code + R"(","installation_id":"i1"})");
    token = session.value("access_token").toString().toStdString();
  }

  // Returns the raw response without checking its status, for cases that expect an error. The
  // headers are taken by value, so the authorization entry is added to a copy and not to the
  // caller's map.
  dev::DevResponse respond(const std::string& method, const std::string& path,
                           const std::string& body = {},
                           std::map<std::string, std::string> headers = {}) {
    if (!token.empty()) headers["authorization"] = "Bearer " + token;
    // The path is appended to the API prefix as given, so query strings travel inside it.
    return service.handle(dev::DevRequest{method, "/api/app/v1/" + path, headers, body});
  }

  QJsonObject answer(const std::string& method, const std::string& path,
                     const std::string& body = {},
                     std::map<std::string, std::string> headers = {}) {
    // EXPECT rather than ASSERT: after a non-200 the test goes on with whatever object the body
    // parses to, which is an empty object if the body is not a JSON object.
    const dev::DevResponse response = respond(method, path, body, std::move(headers));
    EXPECT_EQ(response.status, 200) << path;
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object();
  }
};

TEST(DevServiceContract, NotificationsPageWithActionsTheClientAccepts) {
  SignedInDevService dev;
  ASSERT_FALSE(dev.token.empty());
  // Accepts what names the fields every in-app action must carry.
  const InboxActionReader reader = [](const QJsonObject& json,
                                      const QDateTime& now) -> std::optional<InboxAction> {
    const auto endsAt = QDateTime::fromString(json.value("ends_at").toString(), Qt::ISODate);
    if (json.value("id").toString().isEmpty() || json.value("title").toString().isEmpty() ||
        json.value("type").toString().isEmpty() || !endsAt.isValid() || endsAt <= now) {
      return std::nullopt;
    }
    return InboxAction{json.value("title").toString(), json.value("type").toString()};
  };
  QStringList ids;
  int actions = 0;
  std::optional<QString> cursor;
  // Follows next_cursor for at most ten pages, so a service that keeps handing out cursors cannot
  // hang the test; the loop stops at the first page without one.
  for (int page = 0; page < 10; ++page) {
    const std::string path =
        "notifications?limit=30" + (cursor ? "&cursor=" + cursor->toStdString() : std::string());
    const InboxPage parsed =
        parseInboxPage(dev.answer("GET", path), reader, QDateTime::currentDateTimeUtc());
    for (const InboxItem& item : parsed.items) {
      ids.append(item.id);
      actions += int(item.actions.size());
    }
    cursor = parsed.nextCursor;
    if (!cursor) break;
  }
  EXPECT_EQ(ids, (QStringList{"ntf_welcome", "ntf_maintenance", "ntf_renew"}));
  // Sums the actions that survive the reader across all three notifications, so an action with an
  // empty field or a past ends_at would lower this count.
  EXPECT_EQ(actions, 4);
  // The read mark is kept by this service instance, so the next GET of the first page must report
  // it.
  dev.answer("POST", "notifications/ntf_welcome/read", "{}");
  const InboxPage first =
      parseInboxPage(dev.answer("GET", "notifications?limit=30"), reader, QDateTime());
  EXPECT_TRUE(first.items.front().read);
}

TEST(DevServiceContract, ProductsAndCheckoutLinks) {
  SignedInDevService dev;
  const QList<Product> products = parseProducts(dev.answer("GET", "products?limit=50"));
  ASSERT_EQ(products.size(), 3);
  EXPECT_FALSE(products[2].enabled);
  const QJsonObject intent =
      dev.answer("POST", "actions", R"({"type":"OPEN_PURCHASE","product_id":"prd_50gb"})",
                 {{"idempotency-key", "k1"}});
  const LinkPolicy policy(QStringLiteral("halzelmorbot"), {});
  // checkoutLink turns the intent answer into a URL under the policy; only the host is checked.
  const QUrl link = checkoutLink(intent, policy, QDateTime::currentDateTimeUtc());
  EXPECT_EQ(link.host(), "t.me");
}

// Checkouts start only for what the catalogue sells and for the user's own accounts, and each
// started one is announced (a demo script waits for that line) without its link.
TEST(DevServiceContract, CheckoutIntentsOnlyForProductsOnSaleAndOwnAccounts) {
  struct Case {
    const char* body;
    int status;
    const char* announced;  // the line printed for a started checkout, or "" for none
  };
  // Each case gives a request body, the expected status and the single announced line, if any; a
  // 404 marks an unknown or not-for-sale product or another user's account, and a 400 marks a type
  // that does not match its id or needs none.
  const Case cases[] = {
      {R"({"type":"OPEN_PURCHASE","product_id":"prd_50gb"})", 200,
       "checkout intent: OPEN_PURCHASE for product prd_50gb"},
      {R"({"type":"OPEN_RENEW","account_id":"acc_old"})", 200,
       "checkout intent: OPEN_RENEW for account acc_old"},
      {R"({"type":"OPEN_PURCHASE","product_id":"prd_live"})", 404, ""},  // not on sale
      {R"({"type":"OPEN_PURCHASE","product_id":"prd_gone"})", 404, ""},
      {R"({"type":"OPEN_RENEW","account_id":"acc_someone_else"})", 404, ""},
      {R"({"type":"OPEN_RENEW","product_id":"prd_50gb"})", 400, ""},
      {R"({"type":"OPEN_SERVERS"})", 400, ""},
  };
  // Gives each case its own idempotency key, so no case can be answered as a repeat of an earlier
  // one.
  int key = 0;
  for (const Case& c : cases) {
    // A fresh service for every case, so a checkout started in one case cannot affect the next.
    SignedInDevService dev;
    dev.announced.clear();
    const dev::DevResponse response =
        dev.respond("POST", "actions", c.body, {{"idempotency-key", std::to_string(++key)}});
    EXPECT_EQ(response.status, c.status) << c.body;
    const std::vector<std::string> expected =
        *c.announced ? std::vector<std::string>{c.announced} : std::vector<std::string>{};
    EXPECT_EQ(dev.announced, expected) << c.body;
    if (response.status != 200) {
      // A failed intent must carry NOT_FOUND for a 404 and INVALID_REQUEST for any other failure.
      EXPECT_NE(response.body.find("\"code\":\"" +
                                   std::string(c.status == 404 ? "NOT_FOUND" : "INVALID_REQUEST")),
                std::string::npos)
          << response.body;
      continue;
    }
    const std::string link = QJsonDocument::fromJson(QByteArray::fromStdString(response.body))
                                 .object()
                                 .value("url")
                                 .toString()
                                 .toStdString();
    // The checkout URL must not appear in any announced line.
    for (const std::string& line : dev.announced) EXPECT_EQ(line.find(link), std::string::npos);
  }
}

// The same idempotency key gives the same checkout and starts it once.
TEST(DevServiceContract, ARepeatedIdempotencyKeyGivesTheSameCheckout) {
  SignedInDevService dev;
  dev.announced.clear();
  const std::string body = R"({"type":"OPEN_RENEW","account_id":"acc_gold"})";
  const QJsonObject first = dev.answer("POST", "actions", body, {{"idempotency-key", "k1"}});
  const QJsonObject again = dev.answer("POST", "actions", body, {{"idempotency-key", "k1"}});
  const QJsonObject other = dev.answer("POST", "actions", body, {{"idempotency-key", "k2"}});
  EXPECT_EQ(first, again);
  EXPECT_NE(first.value("url"), other.value("url"));
  // Two lines, not three: the repeat with k1 is answered from the first checkout without starting
  // another.
  EXPECT_EQ(dev.announced.size(), 2u);
}

// The demo world gives one account servers of its own: that account's subscription document
// lists them, every other account's the shared nodes.
TEST(DevServiceContract, AnAccountWithNodesOfItsOwnGetsThemInItsDocument) {
  dev::DevServiceSettings settings;
  // Only acc_live has nodes of its own; every other account falls back to this shared list.
  settings.nodes = {"vless://shared@192.0.2.11:443#Shared"};
  settings.accountNodes["acc_live"] = {"vless://own@192.0.2.11:443#Own1",
                                       "vless://own@192.0.2.12:443#Own2"};
  SignedInDevService dev(settings);
  // Asks for the account's subscription URL, fetches that URL's path straight through the handler
  // with no authorization header, and base64-decodes the body into one node per line, each ending
  // in a newline.
  const auto document = [&](const std::string& account) {
    const QString url = dev.answer("GET", "accounts/" + account + "/subscription-source")
                            .value("subscription_url")
                            .toString();
    const dev::DevResponse body =
        dev.service.handle(dev::DevRequest{"GET", QUrl(url).path().toStdString(), {}, {}});
    EXPECT_EQ(body.status, 200) << account;
    return QByteArray::fromBase64(QByteArray::fromStdString(body.body)).toStdString();
  };
  EXPECT_EQ(document("acc_live"),
            "vless://own@192.0.2.11:443#Own1\nvless://own@192.0.2.12:443#Own2\n");
  EXPECT_EQ(document("acc_gold"), "vless://shared@192.0.2.11:443#Shared\n");
}

// Paging: every notification comes exactly once, whatever cursor the client sends; a cursor
// past the end (or garbage) never repeats or fails.
TEST(DevServiceContract, NotificationPagesCoverEveryItemOnce) {
  SignedInDevService dev;
  const QJsonObject first = dev.answer("GET", "notifications?limit=30");
  const QJsonObject second =
      dev.answer("GET", "notifications?limit=30&cursor=" +
                            first.value("next_cursor").toString().toStdString());
  // Even with a limit of 30 the three notifications come back in more than one page, so a second
  // request with the returned cursor is needed, and its null next_cursor marks the end.
  EXPECT_GT(first.value("items").toArray().size(), 1);
  EXPECT_TRUE(second.value("next_cursor").isNull());
  QStringList ids;
  for (const QJsonObject& page : {first, second}) {
    for (const QJsonValue& item : page.value("items").toArray()) {
      ids.append(item.toObject().value("id").toString());
    }
  }
  EXPECT_EQ(ids, (QStringList{"ntf_welcome", "ntf_maintenance", "ntf_renew"}));
  // A cursor one past the last item, the largest unsigned 64-bit value and a negative number must
  // each give an empty page with a null cursor, not an error.
  for (const char* cursor : {"3", "18446744073709551615", "-1"}) {
    const QJsonObject page =
        dev.answer("GET", std::string("notifications?limit=30&cursor=") + cursor);
    EXPECT_TRUE(page.value("items").toArray().isEmpty()) << cursor;
    EXPECT_TRUE(page.value("next_cursor").isNull()) << cursor;
  }
}

}  // namespace
}  // namespace zelmor
