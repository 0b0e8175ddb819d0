/*
 * Tests for remote configuration. They cover the rules of RemoteConfig::parse against a fixed
 * clock, the round trip through the cache form, ConfigRepository's fallback from network to cache
 * to the built-in default, and RemoteConfigHolder's sharing of loads. Documents start from
 * validDocument and change one member through `with`, so each case breaks or bends a single rule.
 * The repository tests wire a ScriptedConfigApi and a MemoryCache into a RepositoryFixture whose
 * clock the test can move. They drive the coroutines to completion through outcomeOf and capture
 * from the test support.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <functional>

#include "core/api/api_failure.hpp"
#include "core/remote_config/config_repository.hpp"
#include "core/remote_config/remote_config.hpp"
#include "core/remote_config/remote_config_holder.hpp"
#include "tests/client/api_test_support.hpp"

namespace zelmor {
namespace {

// Every parse gets this time as "now", so expiry checks do not depend on the wall clock.
const QDateTime kConfigNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Accepted at kConfigNow: schema 1, a non-empty revision, an expiry one day later in Z form, a
// minimum code of 10 not above the recommended 20, and maintenance as a boolean.
QJsonObject validDocument() {
  return QJsonObject{
      {"schema_version", 1},
      {"revision", "r-7"},
      {"expires_at", "2026-03-02T12:00:00Z"},
      {"min_app_version_code", 10},
      {"recommended_app_version_code", 20},
      {"maintenance", false},
  };
}

// The object is taken by value, so the base document is never changed. An undefined value removes
// the member, which lets the missing-member cases use the same helper.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value) {
  if (value.isUndefined()) {
    object.remove(key);
  } else {
    object.insert(key, value);
  }
  return object;
}

// Numbers as the service writes them, so that 150.5 and 1 stay apart as they do on the wire.
QJsonObject fromText(const QByteArray& text) {
  return QJsonDocument::fromJson(text).object();
}

TEST(RemoteConfigParse, RefusesDocumentsThatBreakTheRequiredMembers) {
  struct Case {
    const char* name;
    QJsonObject document;
    bool accepted;
  };
  // A marker that makes `with` delete the member instead of setting it.
  const QJsonValue missing = QJsonValue(QJsonValue::Undefined);
  // Expiry bounds: an expiry equal to kConfigNow is refused, exactly seven days later is accepted
  // and one second more is refused. The revision may be 1 to 128 characters long.
  const Case cases[] = {
      {"valid", validDocument(), true},
      {"schema 2", with(validDocument(), "schema_version", 2), false},
      {"schema as text", with(validDocument(), "schema_version", "1"), false},
      {"schema 1.5", fromText(R"({"schema_version":1.5})"), false},
      {"no revision", with(validDocument(), "revision", missing), false},
      {"empty revision", with(validDocument(), "revision", ""), false},
      {"revision 128", with(validDocument(), "revision", QString(128, 'r')), true},
      {"revision 129", with(validDocument(), "revision", QString(129, 'r')), false},
      {"offset instead of Z", with(validDocument(), "expires_at", "2026-03-02T12:00:00+00:00"),
       false},
      {"expired", with(validDocument(), "expires_at", "2026-03-01T12:00:00Z"), false},
      {"exactly 7 days", with(validDocument(), "expires_at", "2026-03-08T12:00:00Z"), true},
      {"7 days and 1 second", with(validDocument(), "expires_at", "2026-03-08T12:00:01Z"), false},
      {"expiry not a date", with(validDocument(), "expires_at", "soonZ"), false},
      {"negative min code", with(validDocument(), "min_app_version_code", -1), false},
      {"recommended below min", with(validDocument(), "recommended_app_version_code", 9), false},
      {"maintenance missing", with(validDocument(), "maintenance", missing), false},
      {"maintenance as text", with(validDocument(), "maintenance", "false"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoteConfig::parse(c.document, kConfigNow).has_value(), c.accepted);
  }
  // A top-level array is refused even when its only element is a valid document.
  EXPECT_FALSE(RemoteConfig::parse(QJsonArray{validDocument()}, kConfigNow).has_value());
}

TEST(RemoteConfigParse, ReadsOptionalMembersByTheirRules) {
  struct Case {
    const char* name;
    QJsonObject document;
    std::function<bool(const RemoteConfig&)> holds;
  };
  const QJsonObject base = validDocument();
  // Sets one member of the base document, or removes it when given an undefined value.
  const auto doc = [&](const char* key, const QJsonValue& value) { return with(base, key, value); };
  // Parses the member from text so that 150.5 stays a double and is not built as a whole number.
  // The base members are then copied over it, and base wins on a clash.
  const auto numbers = [&](const QByteArray& member) {
    QJsonObject object = fromText("{" + member + "}");
    for (auto it = base.begin(); it != base.end(); ++it) object.insert(it.key(), it.value());
    return object;
  };
  // Bad optional members fall back without refusing the document. Ping 0, 2001 or 150.5 gives 160,
  // while 2000 is kept. URLs with http, a non-default port, blank text or user info are dropped
  // alone, and the revision stays.
  const Case cases[] = {
      {"ping 0", numbers(R"("recommended_ping_ms":0)"),
       [](auto& c) { return c.recommendedPingMs == 160; }},
      {"ping 2001", numbers(R"("recommended_ping_ms":2001)"),
       [](auto& c) { return c.recommendedPingMs == 160; }},
      {"ping 150.5", numbers(R"("recommended_ping_ms":150.5)"),
       [](auto& c) { return c.recommendedPingMs == 160; }},
      {"ping 2000", numbers(R"("recommended_ping_ms":2000)"),
       [](auto& c) { return c.recommendedPingMs == 2000; }},
      {"recommendations missing", base, [](auto& c) { return c.recommendationsEnabled; }},
      {"recommendations null", doc("recommendations_enabled", QJsonValue::Null),
       [](auto& c) { return c.recommendationsEnabled; }},
      {"recommendations false", doc("recommendations_enabled", false),
       [](auto& c) { return !c.recommendationsEnabled; }},
      {"hide failed text", doc("hide_failed_servers", "true"),
       [](auto& c) { return !c.hideFailedServers; }},
      {"hide failed true", doc("hide_failed_servers", true),
       [](auto& c) { return c.hideFailedServers; }},
      {"promo http", doc("promo_url", "http://example.com/p"),
       [](auto& c) { return !c.promoUrl && c.revision == "r-7"; }},
      {"promo port 8443", doc("promo_url", "https://example.com:8443/p"),
       [](auto& c) { return !c.promoUrl; }},
      {"promo https", doc("promo_url", "https://example.com/p"),
       [](auto& c) { return c.promoUrl == QUrl("https://example.com/p"); }},
      {"promo blank", doc("promo_url", "   "), [](auto& c) { return !c.promoUrl; }},
      {"support user info", doc("support_url", "https://u@example.com/"),
       [](auto& c) { return !c.supportUrl; }},
      {"title 80 untrimmed", doc("support_title", " " + QString(79, 't')),
       [](auto& c) { return c.supportTitle == " " + QString(79, 't'); }},
      {"title 81", doc("support_title", QString(81, 't')), [](auto& c) { return !c.supportTitle; }},
      {"promo body blank", doc("promo_body", " \t"), [](auto& c) { return !c.promoBody; }},
      {"button number", doc("support_button", 5), [](auto& c) { return !c.supportButton; }},
      {"maintenance message blank kept", doc("maintenance_message", "  "),
       [](auto& c) { return c.maintenanceMessage == "  "; }},
      {"maintenance message 1001", doc("maintenance_message", QString(1001, 'm')),
       [](auto& c) { return !c.maintenanceMessage; }},
      {"flags",
       doc("feature_flags", QJsonObject{{"smart_connect", true}, {"promo", "true"}, {"gaming", 1}}),
       [](auto& c) {
         // Only a JSON true turns a flag on. The text "true" and the number 1 leave it off.
         return c.enabled(Feature::smartConnect) && !c.enabled(Feature::promo) &&
                !c.enabled(Feature::gaming);
       }},
      {"labels",
       doc("server_labels", QJsonObject{{"a", QString(120, 'x')},
                                        {"b", QString(121, 'x')},
                                        {QString(129, 'k'), "long key"},
                                        {"c", 3}}),
       [](auto& c) { return c.serverLabels.keys() == QStringList{"a"}; }},
      {"labels not object", doc("server_labels", QJsonArray{"a"}),
       [](auto& c) { return c.serverLabels.isEmpty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = RemoteConfig::parse(c.document, kConfigNow);
    // Each case must still parse, which shows that optional members never reject the whole
    // document.
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(c.holds(*config));
  }
}

TEST(RemoteConfigParse, LooksAtTheFirstThousandLabelsOnly) {
  QJsonObject labels;
  // Keys k0000..k1499 are zero-padded, so QJsonObject's sorted key order matches the numbers. Key
  // 1200 holds a value that is too long.
  for (int i = 0; i < 1500; ++i)
    labels.insert(QStringLiteral("k%1").arg(i, 4, 10, QChar('0')),
                  i == 1200 ? QString(121, 'x') : QStringLiteral("v"));
  auto config = RemoteConfig::parse(with(validDocument(), "server_labels", labels), kConfigNow);
  ASSERT_TRUE(config.has_value());
  // Exactly 1000 remain: k0000..k0999 are kept, and the bad value at k1200 lies beyond them and
  // never counts.
  EXPECT_EQ(config->serverLabels.size(), 1000);
  EXPECT_TRUE(config->serverLabels.contains("k0999"));
  EXPECT_FALSE(config->serverLabels.contains("k1000"));
}

TEST(RemoteConfigParse, CacheFormReadsBackToTheSameConfiguration) {
  QJsonObject document = validDocument();
  document.insert("support_url", "https://example.com/help");
  document.insert("promo_title", "Promo");
  document.insert("server_labels", QJsonObject{{"de-1", "Frankfurt"}});
  document.insert("feature_flags", QJsonObject{{"bot_checkout", true}});
  auto config = RemoteConfig::parse(document, kConfigNow);
  ASSERT_TRUE(config.has_value());
  const QJsonObject cached = config->toJson();
  // Members the document left out are written to the cache as null, not omitted.
  EXPECT_EQ(cached.value("support_body"), QJsonValue(QJsonValue::Null));
  // The document set one flag, but the cached object holds seven, so unset flags are written out
  // as well.
  EXPECT_EQ(cached.value("feature_flags").toObject().size(), 7);
  EXPECT_EQ(RemoteConfig::parse(cached, kConfigNow), config);
  EXPECT_FALSE(RemoteConfig::builtInDefault().validAt(kConfigNow));
  EXPECT_TRUE(config->validAt(kConfigNow));
  // Validity ends at expiresAt itself, not one moment after it.
  EXPECT_FALSE(config->validAt(*config->expiresAt));
}

// A scripted service for the repository: answers from a queue, counting requests, optionally
// holding each answer until released so that concurrent loads can meet.
class ScriptedConfigApi : public NativeApi {
 public:
  // Called once for each request. It may throw to simulate a failure.
  std::function<QJsonObject()> answer;
  int requests = 0;

  // Checks that the repository asks for "config" without authentication. The 5 ms timer makes
  // every answer arrive after a turn of the event loop, so loads started together are in flight at
  // the same time.
  QCoro::Task<QJsonObject> get(QString path, bool authenticated, std::optional<ApiQuery>) override {
    ++requests;
    EXPECT_EQ(path, "config");
    EXPECT_FALSE(authenticated);
    QTimer delay;
    delay.setSingleShot(true);
    delay.start(5);
    co_await delay;
    co_return answer();
  }
  QCoro::Task<QJsonObject> post(QString, QJsonObject, bool, std::optional<QString>) override {
    // The configuration path never posts, so any post fails at once.
    throw ApiFailure(ApiFailureKind::unavailable);
  }
};

class MemoryCache : public ConfigCache {
 public:
  std::optional<QString> text;
  bool failWrites = false;
  std::optional<QString> read() override { return text; }
  bool write(const QString& value) override {
    // Throwing instead of returning false checks that a failed cache write does not fail the load.
    if (failWrites) throw std::runtime_error("disk full");
    text = value;
    return true;
  }
};

struct RepositoryFixture {
  std::shared_ptr<ScriptedConfigApi> api = std::make_shared<ScriptedConfigApi>();
  std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>();
  QDateTime now = kConfigNow;
  // The clock lambda captures this. Changing f.now moves the repository's clock, and the fixture
  // must stay where it was built.
  ConfigRepository repository{api, cache, [this] { return now; }};
};

QString cacheText(const QJsonObject& document) {
  // The form a cached document takes on disk, which feeds the cache cases.
  return QString::fromUtf8(QJsonDocument(document).toJson());
}

TEST(ConfigRepository, FallsBackFromNetworkToCacheToDefault) {
  struct Case {
    const char* name;
    std::function<QJsonObject()> answer;
    std::optional<QString> cached;
    std::optional<QString> expectedRevision;  // none: the built-in default
  };
  const QJsonObject fresh = validDocument();
  const QJsonObject cachedDoc = with(validDocument(), "revision", "cached");
  const QJsonObject expiredDoc =
      with(with(validDocument(), "revision", "old"), "expires_at", "2026-02-28T12:00:00Z");
  const auto unreachable = []() -> QJsonObject { throw ApiFailure(ApiFailureKind::network); };
  // A valid network copy beats the cache. A network failure or a refused document falls back to
  // the cache. An expired, unparsable or missing cache ends at the built-in default.
  const Case cases[] = {
      {"network copy", [&] { return fresh; }, cacheText(cachedDoc), "r-7"},
      {"unreachable, cached", unreachable, cacheText(cachedDoc), "cached"},
      {"refused, cached", [&] { return with(fresh, "schema_version", 2); }, cacheText(cachedDoc),
       "cached"},
      {"unreachable, cache expired yesterday", unreachable, cacheText(expiredDoc), std::nullopt},
      {"unreachable, cache not json", unreachable, QStringLiteral("{oops"), std::nullopt},
      {"unreachable, no cache", unreachable, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepositoryFixture f;
    f.api->answer = c.answer;
    f.cache->text = c.cached;
    auto config = test::outcomeOf(f.repository.load());
    ASSERT_TRUE(config.value.has_value());
    if (c.expectedRevision) {
      EXPECT_EQ(config.value->revision, *c.expectedRevision);
      // Whatever revision comes back must also be valid at the fixture's clock.
      EXPECT_TRUE(config.value->validAt(f.now));
    } else {
      EXPECT_EQ(*config.value, RemoteConfig::builtInDefault());
    }
  }
}

TEST(ConfigRepository, KeepsAcceptedCopiesAndSurvivesFailedWrites) {
  RepositoryFixture f;
  f.api->answer = [] { return validDocument(); };
  auto first = test::outcomeOf(f.repository.load());
  // An accepted network copy is written to the cache, and that text parses back to the same
  // configuration.
  ASSERT_TRUE(f.cache->text.has_value());
  EXPECT_EQ(RemoteConfig::parse(QJsonDocument::fromJson(f.cache->text->toUtf8()).object(), f.now),
            first.value);

  // Offline a day later the cached copy still answers; once it has expired, the default.
  f.api->answer = []() -> QJsonObject { throw ApiFailure(ApiFailureKind::network); };
  // One hour on, the cached copy is still before its expiry.
  f.now = kConfigNow.addSecs(3600);
  EXPECT_EQ(test::outcomeOf(f.repository.load()).value->revision, "r-7");
  // A full day on is exactly its expiry, where validAt is false, so the default answers.
  f.now = kConfigNow.addDays(1);
  EXPECT_EQ(test::outcomeOf(f.repository.load()).value, RemoteConfig::builtInDefault());

  RepositoryFixture failing;
  // Writes throw here, yet the load still returns the network copy.
  failing.cache->failWrites = true;
  failing.api->answer = [] { return validDocument(); };
  EXPECT_EQ(test::outcomeOf(failing.repository.load()).value->revision, "r-7");
}

TEST(ConfigRepository, ConcurrentLoadsShareOneRequest) {
  RepositoryFixture f;
  f.api->answer = [] { return validDocument(); };
  test::Outcome<RemoteConfig> a;
  test::Outcome<RemoteConfig> b;
  auto both = [&]() -> QCoro::Task<> {
    // Both loads start before either is awaited. The 5 ms delay keeps the first request open while
    // the second joins it.
    auto first = test::capture(f.repository.load(), a);
    auto second = test::capture(f.repository.load(), b);
    co_await std::move(first);
    co_await std::move(second);
  };
  QCoro::waitFor(both());
  EXPECT_EQ(f.api->requests, 1);
  EXPECT_EQ(a.value->revision, "r-7");
  ASSERT_TRUE(b.value.has_value());
  // The second result is compared through its JSON text, so every member must match.
  EXPECT_EQ(QJsonDocument(b.value->toJson()).toJson().toStdString(),
            QJsonDocument(a.value->toJson()).toJson().toStdString());
  // A finished load is not reused: the next read asks again.
  test::outcomeOf(f.repository.load());
  EXPECT_EQ(f.api->requests, 2);
}

TEST(RemoteConfigHolder, KeepsItsValueUntilReloaded) {
  auto api = std::make_shared<ScriptedConfigApi>();
  auto cache = std::make_shared<MemoryCache>();
  QDateTime now = kConfigNow;
  int revision = 0;
  // Each request gets a new revision number, so the checks can tell which request served a reader.
  api->answer = [&] { return with(validDocument(), "revision", QString::number(++revision)); };
  RemoteConfigHolder holder(std::make_shared<ConfigRepository>(api, cache, [&] { return now; }));
  // Before any load, the holder answers from the built-in default, where this flag is off.
  EXPECT_FALSE(holder.enabled("smart_connect"));  // before the first load: the default

  // Two readers at once share the first load.
  test::Outcome<RemoteConfig> a;
  test::Outcome<RemoteConfig> b;
  auto both = [&]() -> QCoro::Task<> {
    auto first = test::capture(holder.current(), a);
    auto second = test::capture(holder.current(), b);
    co_await std::move(first);
    co_await std::move(second);
  };
  QCoro::waitFor(both());
  EXPECT_EQ(api->requests, 1);
  EXPECT_EQ(a.value->revision, "1");
  EXPECT_EQ(b.value->revision, "1");
  // Once loaded, current returns the stored value without a new request.
  EXPECT_EQ(test::outcomeOf(holder.current()).value->revision, "1");
  EXPECT_EQ(api->requests, 1);

  holder.reload();
  // reload starts a new load at once. The next current waits for it and gets revision 2.
  EXPECT_TRUE(holder.loading());
  EXPECT_EQ(test::outcomeOf(holder.current()).value->revision, "2");
  EXPECT_EQ(api->requests, 2);
}

}  // namespace
}  // namespace zelmor
