/*
 * Tests the purchase path. Product::fromJson parsing is checked with its error messages.
 * CommerceRepository lists products and creates checkout intents against a scripted service.
 * Checkout is gated on the remote configuration and opens only vetted bot links. ProductsProvider
 * stays empty without any request while signed out. Errors are compared by the FormatError message
 * that formatError pulls out. Each world builds one repository over a ScriptedService, whose
 * answers map returns canned JSON per path and whose calls list records every request.
 */
#include <QJsonArray>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "core/commerce/checkout.hpp"
#include "core/commerce/products_provider.hpp"
#include "core/errors/format_error.hpp"
#include "coro_test_support.hpp"
#include "service_fake.hpp"

namespace zelmor {
namespace {

using test::ScriptedService;

using test::kNow;
// This link policy names the allowed bot and hosts. A link to another host or bot counts as
// unsafe.
const LinkPolicy kPolicy(QStringLiteral("halzelmorbot"), {QStringLiteral("t.me")});
const QString kBotLink =
    QStringLiteral("https://t.me/halzelmorbot?start=app_0123456789abcdefghijKLMN");

// A valid product. The tests change one field at a time to reach each error.
QJsonObject product(const QString& id = QStringLiteral("p1")) {
  return QJsonObject{{"id", id},
                     {"title", "50 GB"},
                     {"price_toman", 1250000},
                     {"enabled", true},
                     {"duration_days", 30},
                     {"billing_mode", "quota"},
                     {"quote_expires_at", "2026-12-16T13:00:00Z"}};
}

// Returns the FormatError message, or "no error" when nothing was thrown. Exceptions of any other
// type pass straight through.
QString formatError(const std::function<void()>& call) {
  try {
    call();
  } catch (const FormatError& e) {
    return QString::fromLatin1(e.what());
  }
  return QStringLiteral("no error");
}

TEST(ProductParsing, ReadsAProduct) {
  const Product p = Product::fromJson(product());
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.title, "50 GB");
  EXPECT_EQ(p.priceToman, 1250000);
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.durationDays, 30);
  QJsonObject loose = product();
  // The string "true" is not a JSON bool, so it reads as false rather than failing. duration_days
  // and quote_expires_at may be left out.
  loose.insert("enabled", "true");
  loose.remove("duration_days");
  loose.remove("quote_expires_at");
  const Product q = Product::fromJson(loose);
  EXPECT_FALSE(q.enabled);
  EXPECT_FALSE(q.durationDays.has_value());
}

TEST(ProductParsing, RefusesBrokenProducts) {
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> change;
    const char* error;
  };
  // The price must be a non-negative whole JSON number within range: a fraction, a negative, a
  // missing value, text and 1e300 are all refused. Other missing or empty fields give the generic
  // "Invalid response".
  const Case cases[] = {
      {"fractional price", [](QJsonObject& j) { j["price_toman"] = 49000.5; }, "Invalid price"},
      {"negative price", [](QJsonObject& j) { j["price_toman"] = -1; }, "Invalid price"},
      {"no price", [](QJsonObject& j) { j.remove("price_toman"); }, "Invalid price"},
      {"price as text", [](QJsonObject& j) { j["price_toman"] = "49000"; }, "Invalid price"},
      {"huge price", [](QJsonObject& j) { j["price_toman"] = 1e300; }, "Invalid price"},
      // The price is checked before anything else.
      {"no price and no id",
       [](QJsonObject& j) {
         j.remove("price_toman");
         j.remove("id");
       },
       "Invalid price"},
      {"no id", [](QJsonObject& j) { j.remove("id"); }, "Invalid response"},
      {"empty title", [](QJsonObject& j) { j["title"] = ""; }, "Invalid response"},
      {"no billing mode", [](QJsonObject& j) { j.remove("billing_mode"); }, "Invalid response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject json = product();
    c.change(json);
    EXPECT_EQ(formatError([&] { Product::fromJson(json); }), QString::fromLatin1(c.error));
  }
}

struct CommerceWorld {
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  QDateTime now = kNow;
  std::shared_ptr<CommerceRepository> repository =
      std::make_shared<CommerceRepository>(service, kPolicy, [this] { return now; });

  void answerIntent(const QString& url, const QJsonValue& expiresAt) {
    service->answers["actions"] = [url, expiresAt](const ScriptedService::Call&) {
      QJsonObject answer{{"url", url}};
      if (!expiresAt.isUndefined()) answer.insert("expires_at", expiresAt);
      return answer;
    };
  }
};

TEST(CommerceRepository, ListsProductsAndOneBadProductFailsTheList) {
  CommerceWorld w;
  // A non-object entry such as "junk" is skipped, so two products come back. A product object that
  // fails to parse fails the whole list instead.
  QJsonArray items{product("p1"), "junk", product("p2")};
  w.service->answers["products"] = [&](const ScriptedService::Call&) {
    return QJsonObject{{"items", items}};
  };
  const QList<Product> list = test::run(w.repository->products());
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[1].id, "p2");
  // The products request asks for limit=50.
  EXPECT_EQ(w.service->lastQueryItem("products", "limit"), QStringLiteral("50"));
  QJsonObject bad = product("p3");
  bad["price_toman"] = -5;
  items.append(bad);
  // The answer captures items by reference, so appending the bad product changes the next answer.
  EXPECT_EQ(formatError([&] { test::run(w.repository->products()); }), "Invalid price");
}

TEST(CommerceRepository, IntentsNeedExactlyOneOfAccountAndProduct) {
  CommerceWorld w;
  w.answerIntent(kBotLink, "2026-12-16T12:10:00Z");
  // Passing both an account and a product, or neither, is refused as "Invalid action" before any
  // request is sent.
  EXPECT_EQ(formatError([&] { test::run(w.repository->createIntent("a1", "p1")); }),
            "Invalid action");
  EXPECT_EQ(formatError([&] { test::run(w.repository->createIntent({}, {})); }), "Invalid action");
  EXPECT_TRUE(w.service->calls.isEmpty());
}

TEST(CommerceRepository, PurchasesAndRenewalsWithAFreshKeyEach) {
  CommerceWorld w;
  w.answerIntent(kBotLink, "2026-12-16T12:10:00Z");
  // A product alone makes a purchase intent, and the returned link comes back as a QUrl.
  EXPECT_EQ(test::run(w.repository->createIntent({}, QStringLiteral("p1"))), QUrl(kBotLink));
  test::run(w.repository->createIntent(QStringLiteral("a1"), {}));
  test::run(w.repository->createIntent(QStringLiteral("a1"), {}));
  ASSERT_EQ(w.service->calls.size(), 3);
  const auto& purchase = w.service->calls[0];
  EXPECT_EQ(purchase.method, "POST");
  EXPECT_EQ(purchase.path, "actions");
  // A purchase posts OPEN_PURCHASE with product_id, and a renewal posts OPEN_RENEW with
  // account_id.
  EXPECT_EQ(purchase.body, (QJsonObject{{"type", "OPEN_PURCHASE"}, {"product_id", "p1"}}));
  EXPECT_EQ(w.service->calls[1].body, (QJsonObject{{"type", "OPEN_RENEW"}, {"account_id", "a1"}}));
  // Two renewals of the same account are two intents.
  for (const auto& call : w.service->calls) {
    // Every intent carries a 43-character idempotency key, new on each call, so two renewals of
    // the same account are never merged.
    ASSERT_TRUE(call.idempotencyKey.has_value());
    EXPECT_EQ(call.idempotencyKey->size(), 43);
  }
  EXPECT_NE(w.service->calls[1].idempotencyKey, w.service->calls[2].idempotencyKey);
  EXPECT_NE(w.service->calls[0].idempotencyKey, w.service->calls[1].idempotencyKey);
}

TEST(CommerceRepository, RefusesCheckoutLinksThatAreNotOurBots) {
  struct Case {
    const char* name;
    QString url;
    QJsonValue expiresAt;
    const char* error;
  };
  const QString bot = QStringLiteral("https://t.me/halzelmorbot?start=");
  const QString token = QStringLiteral("app_0123456789abcdefghijKLMN");
  // A link must use https on the allowed host and name the policy's bot. Its start value must
  // carry the app_ prefix and be the only query item, with no fragment. The expiry must parse and
  // fall strictly after now. A missing url field is a format error, while a url that does not form
  // a valid link (port 99999) is unsafe.
  const Case cases[] = {
      {"another host", "https://example.com/halzelmorbot?start=" + token, "2026-12-16T12:10:00Z",
       "Unsafe action"},
      {"another bot", "https://t.me/otherbot?start=" + token, "2026-12-16T12:10:00Z",
       "Unsafe action"},
      {"no app_ prefix", bot + "0123456789abcdefghijKLMNOP", "2026-12-16T12:10:00Z",
       "Unsafe action"},
      {"fragment", bot + token + "#x", "2026-12-16T12:10:00Z", "Unsafe action"},
      {"plain http", "http://t.me/halzelmorbot?start=" + token, "2026-12-16T12:10:00Z",
       "Unsafe action"},
      {"second parameter", bot + token + "&x=1", "2026-12-16T12:10:00Z", "Unsafe action"},
      {"expired", bot + token, "2026-12-16T11:59:59Z", "Unsafe action"},
      {"expires now", bot + token, "2026-12-16T12:00:00Z", "Unsafe action"},
      {"no expiry", bot + token, QJsonValue::Undefined, "Unsafe action"},
      {"expiry not a date", bot + token, "tomorrow", "Unsafe action"},
      {"no url", QString(), "2026-12-16T12:10:00Z", "Invalid response"},
      {"not a link", "https://t.me:99999/x", "2026-12-16T12:10:00Z", "Unsafe action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh world, so calls and answers never carry over.
    CommerceWorld w;
    w.answerIntent(c.url, c.expiresAt);
    EXPECT_EQ(formatError([&] { test::run(w.repository->createIntent({}, QStringLiteral("p1"))); }),
              QString::fromLatin1(c.error));
  }
}

// This configuration allows checkout: it expires an hour after kNow, it requires app version 20,
// which is the version code given to Checkout below, and its bot checkout flag is on.
RemoteConfig checkoutConfig() {
  RemoteConfig config;
  config.expiresAt = kNow.addSecs(3600);
  config.minAppVersionCode = 20;
  config.featureFlags[static_cast<std::size_t>(Feature::botCheckout)] = true;
  return config;
}

struct CheckoutWorld : CommerceWorld {
  RemoteConfig config = checkoutConfig();
  QList<QUrl> opened;
  bool launcherWorks = true;
  // Checkout is given a configuration loader, the repository, a launcher that records each link
  // and returns launcherWorks, the clock, and app version code 20.
  Checkout checkout{Checkout::Dependencies{
      // A copy: QCoro moves from a returned lvalue.
      [this]() -> QCoro::Task<RemoteConfig> { co_return RemoteConfig(config); }, repository,
      [this](const QUrl& link) {
        opened.append(link);
        return launcherWorks;
      },
      [this] { return now; }, 20}};
};

TEST(Checkout, OpensTheBotLinkWhenTheConfigurationAllowsCheckout) {
  CheckoutWorld w;
  w.answerIntent(kBotLink, "2026-12-16T12:10:00Z");
  test::run(w.checkout.run({}, QStringLiteral("p1")));
  EXPECT_EQ(w.opened, QList<QUrl>{QUrl(kBotLink)});
  // When the launcher reports failure, run throws "Unable to launch" after the link has been
  // handed to it.
  w.launcherWorks = false;
  EXPECT_EQ(formatError([&] { test::run(w.checkout.run(QStringLiteral("a1"), {})); }),
            "Unable to launch");
}

TEST(Checkout, RefusedWhileTheConfigurationDoesNotAllowIt) {
  struct Case {
    const char* name;
    std::function<void(RemoteConfig&)> change;
  };
  // Each case breaks one condition: the built-in default, the flag turned off, an expiry one
  // second before now, maintenance, or a minimum version of 21, above the app's 20.
  const Case cases[] = {
      {"built-in default", [](RemoteConfig& c) { c = RemoteConfig::builtInDefault(); }},
      {"feature off",
       [](RemoteConfig& c) {
         c.featureFlags[static_cast<std::size_t>(Feature::botCheckout)] = false;
       }},
      {"expired configuration", [](RemoteConfig& c) { c.expiresAt = kNow.addSecs(-1); }},
      {"maintenance", [](RemoteConfig& c) { c.maintenance = true; }},
      {"newer app required", [](RemoteConfig& c) { c.minAppVersionCode = 21; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckoutWorld w;
    w.answerIntent(kBotLink, "2026-12-16T12:10:00Z");
    c.change(w.config);
    EXPECT_EQ(formatError([&] { test::run(w.checkout.run({}, QStringLiteral("p1"))); }),
              "Checkout disabled");
    // The refusal comes before any request to the service and before any launch.
    EXPECT_TRUE(w.service->calls.isEmpty());
    EXPECT_TRUE(w.opened.isEmpty());
  }
}

TEST(Checkout, AnUnsafeLinkIsNeverOpened) {
  CheckoutWorld w;
  w.answerIntent(QStringLiteral("https://t.me/otherbot?start=app_0123456789abcdefghijKLMN"),
                 "2026-12-16T12:10:00Z");
  QSignalSpy finished(&w.checkout, &Checkout::finished);
  // launch does not throw. It reports through finished, with the product id as argument 0 and a
  // valid third argument, while no link is opened.
  w.checkout.launch(QStringLiteral("p1"));
  // finished may already have fired, so the spy is checked before waiting up to 5 s.
  ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
  EXPECT_EQ(finished.front().at(0).toString(), "p1");
  EXPECT_TRUE(finished.front().at(2).isValid());
  EXPECT_TRUE(w.opened.isEmpty());
}

TEST(ProductsProvider, EmptyWithoutARequestWhileSignedOut) {
  CommerceWorld w;
  auto user = test::signedOutUser();
  ProductsProvider products(user.get(), w.repository);
  // While signed out, reload yields an empty list as its value and sends no request.
  products.reload();
  // Polls for up to about 2 s until the state holds a value and is no longer loading.
  for (int i = 0; i < 100 && (products.loading() || !products.hasValue()); ++i) test::spin(20);
  ASSERT_TRUE(products.state().value);
  EXPECT_TRUE(products.state().value->isEmpty());
  EXPECT_TRUE(w.service->calls.isEmpty());
  w.service->answers["products"] = [](const ScriptedService::Call&) {
    return QJsonObject{{"items", QJsonArray{product()}}};
  };
  // Signing the user in makes the provider load by itself. products() exposes each item as a map
  // with a priceToman entry.
  user->set(AppUser{"u1", std::nullopt});
  for (int i = 0; i < 100 && products.products().isEmpty(); ++i) test::spin(20);
  ASSERT_EQ(products.products().size(), 1);
  EXPECT_EQ(products.products().front().toMap().value("priceToman").toLongLong(), 1250000);
}

}  // namespace
}  // namespace zelmor
