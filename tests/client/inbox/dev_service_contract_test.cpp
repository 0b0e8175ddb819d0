#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

#include "core/commerce/checkout_link.hpp"
#include "core/commerce/product.hpp"
#include "core/inbox/inbox_item.hpp"
#include "tools/dev_service/dev_service_state.hpp"

namespace zelmor {
namespace {

// The local dev service speaks the same contract as the client reads: its notifications pages
// (with in-app actions the client can offer), its products and its checkout links.
struct SignedInDevService {
  dev::DevServiceState service{dev::DevServiceSettings{}, [](const std::string&) {}};
  std::string token;

  SignedInDevService() {
    std::string code = service.pairingCode();
    std::erase(code, '-');
    const QJsonObject session = answer("POST", "auth/pairing/redeem",
                                       R"({"code":")" + code + R"(","installation_id":"i1"})");
    token = session.value("access_token").toString().toStdString();
  }

  QJsonObject answer(const std::string& method, const std::string& path,
                     const std::string& body = {},
                     std::map<std::string, std::string> headers = {}) {
    if (!token.empty()) headers["authorization"] = "Bearer " + token;
    const dev::DevResponse response =
        service.handle(dev::DevRequest{method, "/api/app/v1/" + path, headers, body});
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
  EXPECT_EQ(actions, 4);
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
  const QUrl link = checkoutLink(intent, policy, QDateTime::currentDateTimeUtc());
  EXPECT_EQ(link.host(), "t.me");
}

}  // namespace
}  // namespace zelmor
