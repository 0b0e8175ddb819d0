// Accounts: reading the service's account objects, the derived operations and texts, servers'
// country codes, local subscriptions as accounts and their stored form, subscription sources.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include "core/accounts/account_texts.hpp"
#include "core/accounts/parse_account.hpp"
#include "core/api/api_failure.hpp"
#include "core/errors/format_error.hpp"
#include "core/subscriptions/bot_subscription.hpp"
#include "core/subscriptions/public_address.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"
#include "features/bot/data/subscription_source.hpp"
#include "tests/client/accounts/subscription_samples.hpp"
#include "tests/client/json_text.hpp"

namespace zelmor {
namespace {

// A fixed UTC instant passed to every time-dependent call, so expiry, activity and remaining-day
// results never depend on the real clock.
const QDateTime kNow = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

// Runs parseAccount and returns the message of the FormatError it throws, or nullopt when parsing
// succeeds. An exception of any other type passes through and fails the test.
std::optional<std::string> formatErrorOf(const QJsonObject& object) {
  try {
    parseAccount(object);
  } catch (const FormatError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// A full object in which several fields have the wrong type or sign. Those fields are dropped, not
// rejected: term_fair_usage -3 and remaining "x" become nullopt, term_expires_at "bad" becomes
// nullopt, and renew 1 reads as false. With the second argument true the result has
// isBotSubscription set.
TEST(ParseAccount, ReadsAFullObject) {
  const Account account = parseAccount(test::jsonObject(R"({
    "id": "acc_gold", "title": "Gold", "username": "ali", "billing_mode": "quota",
    "status": "active", "monthly_fair_usage": 100, "term_fair_usage": -3,
    "usage": {"unit": "GiB", "used": 12.5, "total": 50, "remaining": "x", "stale": false,
              "as_of": "2026-12-16T10:00:00Z"},
    "cycle_expires_at": "2027-01-01T00:00:00+03:30", "term_expires_at": "bad",
    "capabilities": {"connect": true, "renew": 1, "refresh": true},
    "reservation": {"present": true, "status": "pending"}})"),
                                       true);
  EXPECT_EQ(account.id, QStringLiteral("acc_gold"));
  EXPECT_EQ(account.username, QStringLiteral("ali"));
  EXPECT_EQ(account.billingMode, BillingMode::quota);
  EXPECT_EQ(account.monthlyFairUsage, 100.0);
  EXPECT_EQ(account.termFairUsage, std::nullopt);
  EXPECT_EQ(account.usage.unit, UsageUnit::gib);
  EXPECT_EQ(account.usage.used, 12.5);
  EXPECT_EQ(account.usage.remaining, std::nullopt);
  EXPECT_FALSE(account.usage.stale);
  // The +03:30 offset is converted to UTC: midnight of 2027-01-01 at +03:30 is 20:30 UTC on
  // 2026-12-31.
  EXPECT_EQ(account.cycleExpiresAt, QDateTime(QDate(2026, 12, 31), QTime(20, 30), Qt::UTC));
  EXPECT_EQ(account.termExpiresAt, std::nullopt);
  EXPECT_TRUE(account.canConnect);
  // The capability value is the number 1 rather than a JSON boolean, and it does not count as
  // granted.
  EXPECT_FALSE(account.canRenew);
  EXPECT_TRUE(account.hasReservation);
  EXPECT_EQ(account.reservationStatus, QStringLiteral("pending"));
  EXPECT_TRUE(account.isBotSubscription);
  EXPECT_FALSE(account.isLocalSubscription);
}

// When several things are wrong, the usage unit is checked before the id. An empty object reports
// the unit, lowercase "gb" is an unknown unit, and a known "GB" with no id gives "Invalid
// response".
TEST(ParseAccount, RulesAndTheirOrder) {
  EXPECT_EQ(formatErrorOf(test::jsonObject(R"({})")), "Unknown usage unit");
  EXPECT_EQ(formatErrorOf(test::jsonObject(R"({"id":"a","usage":{"unit":"gb"}})")),
            "Unknown usage unit");
  EXPECT_EQ(formatErrorOf(test::jsonObject(R"({"usage":{"unit":"GB"}})")), "Invalid response");
  // A minimal object shows the fallbacks. A missing title becomes "Zelmor", a billing mode in the
  // wrong case is unknown, a stale flag given as a string reads as stale, and a negative used
  // amount is dropped.
  const Account minimal = parseAccount(test::jsonObject(R"({"id":"a","usage":{"unit":"GB","used":-1,
      "stale":"false"},"billing_mode":"Quota","status":"Active"})"));
  EXPECT_EQ(minimal.title, QStringLiteral("Zelmor"));
  EXPECT_EQ(minimal.billingMode, BillingMode::unknown);
  EXPECT_TRUE(minimal.usage.stale);
  EXPECT_EQ(minimal.usage.used, std::nullopt);
  EXPECT_FALSE(minimal.isActiveAt(kNow));  // "Active" is not "active"
  // A missing status reads as "unknown".
  EXPECT_EQ(parseAccount(test::jsonObject(R"({"id":"a","usage":{"unit":"GB"}})")).status,
            QStringLiteral("unknown"));
}

// remainingDays is nullopt with no expiry. Otherwise it takes the earlier of the term and cycle
// expiries and counts a part day as a whole one: 1 s left gives 1, 86401 s gives 2, and an expiry
// in the past gives 0, not a negative count.
TEST(Account, ActivityAndRemainingDays) {
  Account account;
  account.status = QStringLiteral("active");
  EXPECT_TRUE(account.isActiveAt(kNow));
  EXPECT_EQ(account.remainingDays(kNow), std::nullopt);
  account.termExpiresAt = kNow.addSecs(1);
  EXPECT_EQ(account.remainingDays(kNow), 1);
  account.cycleExpiresAt = kNow.addSecs(86'401);
  EXPECT_EQ(account.remainingDays(kNow), 1);  // the earlier expiry counts
  account.termExpiresAt.reset();
  EXPECT_EQ(account.remainingDays(kNow), 2);
  account.cycleExpiresAt = kNow.addSecs(-5);
  EXPECT_EQ(account.remainingDays(kNow), 0);
  // An expiry that has passed makes the account inactive even though its status field is still
  // "active".
  EXPECT_FALSE(account.isActiveAt(kNow));
  account.cycleExpiresAt = kNow;
  EXPECT_FALSE(account.isActiveAt(kNow));  // "strictly after"
}

TEST(AccountTexts, PairsAndFormats) {
  EXPECT_EQ(modeName(BillingMode::live).english, QStringLiteral("Pay as you go"));
  EXPECT_EQ(modeName(BillingMode::trial).persian, QStringLiteral("آزمایشی"));
  EXPECT_EQ(accountStatus(QStringLiteral("suspended")).english, QStringLiteral("Suspended"));
  // The status lookup is case sensitive: "Active" gets the Unknown text.
  EXPECT_EQ(accountStatus(QStringLiteral("Active")).english, QStringLiteral("Unknown"));
  Account account;
  account.status = QStringLiteral("active");
  account.termExpiresAt = kNow.addSecs(-1);
  // The shown word follows the dates as well as the status field: an active status with a past
  // term expiry is shown as "expired".
  EXPECT_EQ(shownStatusWord(account, kNow), QStringLiteral("expired"));
  EXPECT_EQ(accountDate(std::nullopt), QStringLiteral("—"));
  // The date is built in local time and passed as UTC. The expected text is the local date, as
  // zero-padded year/month/day with slashes.
  const QDateTime local(QDate(2026, 3, 5), QTime(12, 0));
  EXPECT_EQ(accountDate(local.toUTC()), QStringLiteral("2026/03/05"));
  account.usage.unit = UsageUnit::gib;
  // A whole amount is shown without decimals and any other amount with one decimal, so 12.25
  // becomes "12.3". The unit text comes from the account's usage unit, and nullopt gives a dash.
  EXPECT_EQ(amount(12.0, account), QStringLiteral("12 GiB"));
  EXPECT_EQ(amount(12.25, account), QStringLiteral("12.3 GiB"));
  account.usage.unit = UsageUnit::gb;
  EXPECT_EQ(amount(std::nullopt, account), QStringLiteral("—"));
  EXPECT_EQ(amount(0.5, account), QStringLiteral("0.5 GB"));

  // For a quota account the fraction is used/total, capped at 1. 75/50 gives 1.0, 75/300 gives
  // 0.25, and a total of 0 gives nullopt instead of a division.
  account.billingMode = BillingMode::quota;
  account.usage.used = 75;
  account.usage.total = 50;
  EXPECT_EQ(usageFraction(account), 1.0);
  account.usage.total = 0;
  EXPECT_EQ(usageFraction(account), std::nullopt);
  account.usage.total = 300;
  EXPECT_EQ(usageFraction(account), 0.25);
  // An unlimited account has no fraction, and its explanation opens with the unlimited wording.
  account.billingMode = BillingMode::unlimited;
  EXPECT_EQ(usageFraction(account), std::nullopt);
  EXPECT_TRUE(usageExplanation(account).english.startsWith(u"Unlimited service"));
}

// The code is read from the first pair of regional indicator symbols anywhere in the label. A lone
// indicator, or a label with no flag, gives nullopt.
TEST(CountryCode, FirstFlagInTheLabel) {
  EXPECT_EQ(countryCodeFromLabel(u"🇩🇪 Frankfurt"), QStringLiteral("DE"));
  EXPECT_EQ(countryCodeFromLabel(u"Fast 🇳🇱 Amsterdam 🇫🇷"), QStringLiteral("NL"));
  EXPECT_EQ(countryCodeFromLabel(u"\U0001F1E9 alone"), std::nullopt);
  EXPECT_EQ(countryCodeFromLabel(u"Frankfurt"), std::nullopt);
}

TEST(PublicSubscriptionAddress, RefusesEveryNonPublicRange) {
  const QStringList refused{"0.1.2.3",
                            "10.0.0.1",
                            "127.0.0.1",
                            "224.0.0.1",
                            "255.255.255.255",
                            "100.64.0.1",
                            "100.127.255.255",
                            "169.254.1.1",
                            "172.16.0.1",
                            "172.31.255.1",
                            "192.168.1.1",
                            "192.0.0.8",
                            "198.18.0.1",
                            "198.19.0.1",
                            "198.51.100.1",
                            "203.0.113.9",
                            "::1",
                            "fe80::1",
                            "fc00::1",
                            "::ffff:8.8.8.8",
                            "2001:db8::1",
                            "ff02::1"};
  for (const QString& text : refused) {
    // The address text is streamed into the failure message, so a failing entry names itself.
    EXPECT_FALSE(publicSubscriptionAddress(QHostAddress(text))) << text.toStdString();
  }
  const QStringList allowed{"1.1.1.1",     "100.128.0.1",     "172.32.0.1",
                            "203.0.114.1", "2606:4700::1111", "2a00:1450::1"};
  for (const QString& text : allowed) {
    EXPECT_TRUE(publicSubscriptionAddress(QHostAddress(text))) << text.toStdString();
  }
}

// A two-node local subscription whose id is "local_" plus the stableId of its URL, last updated
// 3601 s before kNow. Tests change fields on their own copies.
LocalSubscription sample() {
  LocalSubscription s;
  s.id = QStringLiteral("local_") + stableId(u"https://sub.example.com/s");
  s.name = QStringLiteral("Mine");
  s.url = QStringLiteral("https://sub.example.com/s");
  s.nodes = parseSubscription(test::plainBody(2)).nodes;
  s.updatedAt = kNow.addSecs(-3601);
  return s;
}

TEST(LocalSubscriptionAccount, StatusConnectAndUsage) {
  LocalSubscription s = sample();
  // 1073741824 bytes is 1 GiB, so this upload plus the download shows as 2.0 used.
  s.upload = 1'073'741'824;
  s.download = 1'073'741'824;
  s.total = 0;  // a total of 0 keeps the account active whatever the use
  Account account = s.account(kNow);
  EXPECT_EQ(account.status, QStringLiteral("active"));
  EXPECT_TRUE(account.canConnect);
  EXPECT_TRUE(account.canRefresh);
  EXPECT_EQ(account.usage.used, 2.0);
  EXPECT_EQ(account.usage.total, std::nullopt);
  EXPECT_TRUE(account.usage.stale);
  EXPECT_TRUE(account.isLocalSubscription);

  // A total of 2 GiB equals the 2 GiB already used. The quota counts as used up, so the status is
  // "disabled" and the account cannot connect.
  s.total = 2LL * 1'073'741'824;
  EXPECT_EQ(s.account(kNow).status, QStringLiteral("disabled"));
  EXPECT_FALSE(s.account(kNow).canConnect);
  s.upload = std::numeric_limits<qint64>::max();  // a stored sum past the range is used up too
  EXPECT_TRUE(s.quotaUsedUp());
  // A past expiry gives "expired" even though the quota is also used up.
  s.expiresAt = kNow.addSecs(-1);
  EXPECT_EQ(s.account(kNow).status, QStringLiteral("expired"));

  // A pasted subscription has no URL, so it cannot be refreshed. With every node disabled it
  // cannot connect either.
  LocalSubscription pasted = sample();
  pasted.url.reset();
  for (auto& node : pasted.nodes) node.disabledReason = QStringLiteral("unencrypted");
  EXPECT_FALSE(pasted.account(kNow).canRefresh);
  EXPECT_FALSE(pasted.account(kNow).canConnect);
}

TEST(LocalSubscriptionJson, RoundTripsAndRereadsNodes) {
  LocalSubscription s = sample();
  s.expiresAt = kNow.addDays(30);
  s.upload = 5;
  s.username = QStringLiteral("user");
  const auto back = LocalSubscription::fromJson(s.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_EQ(s.toString(), QStringLiteral("LocalSubscription([redacted])"));

  // fromJson tolerates an unreadable expiry date and a missing unsupported_count. It rejects the
  // whole object when nodes, id or url has the wrong type, when upload is not a whole number, or
  // when updated_at cannot be read.
  QJsonObject form = s.toJson();
  form.insert(QStringLiteral("expires_at"), QStringLiteral("garbage"));  // becomes none
  form.remove(QStringLiteral("unsupported_count"));                      // gives 0
  EXPECT_EQ(LocalSubscription::fromJson(form)->expiresAt, std::nullopt);

  const QList<std::pair<QString, QJsonValue>> broken{
      {QStringLiteral("nodes"), QJsonValue(QStringLiteral("x"))},
      {QStringLiteral("id"), QJsonValue(3)},
      {QStringLiteral("updated_at"), QJsonValue(QStringLiteral("yesterday"))},
      {QStringLiteral("upload"), QJsonValue(1.5)},
      {QStringLiteral("url"), QJsonValue(true)},
  };
  for (const auto& [key, value] : broken) {
    QJsonObject bad = s.toJson();
    bad.insert(key, value);
    EXPECT_FALSE(LocalSubscription::fromJson(bad)) << key.toStdString();
  }
}

// A valid subscription-source answer for account acc_1. Any port other than "443" is written into
// allowed_origin.port, so the origin no longer matches the https URL, which names no port.
QJsonObject source(const QString& port = QStringLiteral("443")) {
  QJsonObject response = test::jsonObject(R"({
    "schema_version": 1, "account_id": "acc_1", "mode": "subscription_url",
    "identity_scope": "local_subscription", "subscription_url": "https://sub.example.com/s/t",
    "allowed_origin": {"scheme": "https", "host": "sub.example.com", "port": 443},
    "provider_expires_at": "2027-01-01T00:00:00Z",
    "account": {"id": "acc_1", "status": "active", "usage": {"unit": "GB"},
                "capabilities": {"connect": true}}})");
  if (port != u"443") {
    QJsonObject origin = response.value(u"allowed_origin").toObject();
    origin.insert(QStringLiteral("port"), port.toInt());
    response.insert(QStringLiteral("allowed_origin"), origin);
  }
  return response;
}

// Runs SubscriptionSource::parse for acc_1 at kNow and returns the exception of type E it throws,
// or nullopt on success. Exceptions of other types propagate and fail the test.
template <typename E>
std::optional<E> failureFrom(const QJsonObject& response) {
  try {
    SubscriptionSource::parse(response, QStringLiteral("acc_1"), kNow);
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

TEST(SubscriptionSourceParse, ChecksShapeIdentityAndConnectability) {
  const SubscriptionSource parsed =
      SubscriptionSource::parse(source(), QStringLiteral("acc_1"), kNow);
  EXPECT_EQ(parsed.url.host(), QStringLiteral("sub.example.com"));
  EXPECT_EQ(parsed.expiresAt, QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC));

  // Shape errors give invalidResponse. These are a schema version other than 1, a mode other than
  // subscription_url, an origin port of 8443, and an unreadable provider expiry.
  const ApiFailure invalid(ApiFailureKind::invalidResponse);
  QJsonObject v2 = source();
  v2.insert(QStringLiteral("schema_version"), 2);
  EXPECT_EQ(failureFrom<ApiFailure>(v2), invalid);
  QJsonObject mode = source();
  mode.insert(QStringLiteral("mode"), QStringLiteral("config"));
  EXPECT_EQ(failureFrom<ApiFailure>(mode), invalid);
  EXPECT_EQ(failureFrom<ApiFailure>(source(QStringLiteral("8443"))), invalid);
  QJsonObject badDate = source();
  badDate.insert(QStringLiteral("provider_expires_at"), QStringLiteral("soon"));
  EXPECT_EQ(failureFrom<ApiFailure>(badDate), invalid);

  // A readable answer whose account cannot be used gives a conflict with ACCOUNT_NOT_CONNECTABLE.
  // This happens with empty capabilities, or with a provider expiry before kNow.
  const ApiFailure notConnectable(ApiFailureKind::conflict,
                                  QStringLiteral("ACCOUNT_NOT_CONNECTABLE"));
  QJsonObject noConnect = source();
  QJsonObject account = noConnect.value(u"account").toObject();
  account.insert(QStringLiteral("capabilities"), QJsonObject{});
  noConnect.insert(QStringLiteral("account"), account);
  EXPECT_EQ(failureFrom<ApiFailure>(noConnect), notConnectable);
  QJsonObject past = source();
  past.insert(QStringLiteral("provider_expires_at"), QStringLiteral("2020-01-01T00:00:00Z"));
  EXPECT_EQ(failureFrom<ApiFailure>(past), notConnectable);

  // A plain-http URL gives the subscription failure invalid_url. Removing the URL makes parsing
  // throw FormatError instead.
  QJsonObject http = source();
  http.insert(QStringLiteral("subscription_url"), QStringLiteral("http://sub.example.com/s"));
  EXPECT_EQ(failureFrom<SubscriptionFailure>(http),
            SubscriptionFailure(QStringLiteral("invalid_url")));
  QJsonObject missing = source();
  missing.remove(QStringLiteral("subscription_url"));
  EXPECT_TRUE(failureFrom<FormatError>(missing));
}

TEST(BotSubscriptionJson, ReadsItsParts) {
  // Pairs an account object with the sample subscription. The pair round-trips equal, and its
  // account() is marked as a bot subscription. A subscription part that is a number makes fromJson
  // fail.
  const BotSubscription item{test::jsonObject(R"({"id":"acc_1","usage":{"unit":"GB"}})"), sample()};
  const auto back = BotSubscription::fromJson(item.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, item);
  EXPECT_TRUE(back->account().isBotSubscription);
  EXPECT_FALSE(BotSubscription::fromJson(test::jsonObject(R"({"account":{},"subscription":3})")));
}

}  // namespace
}  // namespace zelmor
