/*
 * Tests for parsing app actions sent by the service and for dispatching them. AppAction::parse is
 * checked against the fixed clock kActionNow: which objects it accepts, and which defaults it
 * fills in. dispatchAction runs through ActionWorld, whose ActionContext callbacks record each
 * push, route change, renewal, confirmation and launch instead of doing it. ActionDispatcher runs
 * with a real Navigation and ExternalLinks, and its finished signal is turned into an ordered list
 * of outcome strings. A refused parse shows up as an empty optional; a refused dispatch shows up
 * as a FormatError whose message the tests compare.
 */
#include "core/actions/app_action.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/actions/action_dispatcher.hpp"
#include "core/actions/dispatch_action.hpp"
#include "core/actions/external_links.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/errors/format_error.hpp"
#include "core/navigation/navigation.hpp"
#include "coro_test_support.hpp"
#include "tests/client/json_text.hpp"

namespace zelmor {
namespace {

// Every parse in this file uses this one clock. The validity-window cases are therefore decided
// only by the offsets written into them, never by the real time of the run.
const QDateTime kActionNow =
    QDateTime::fromString(QStringLiteral("2026-05-01T12:00:00Z"), Qt::ISODate);

// A well-formed action with one member replaced (or removed, for an undefined value).
QJsonObject actionWith(const QString& member, const QJsonValue& value) {
  // This base object is accepted at kActionNow: it has a non-empty text id and title, a known
  // upper-case type, and an ends_at twelve hours after the clock. Each case changes one member of
  // it, so a refusal points to that member alone.
  QJsonObject object =
      test::jsonObject(R"({"id": "act-1", "title": "Renew now", "type": "OPEN_PURCHASE",
                                "ends_at": "2026-05-02T00:00:00Z"})");
  // Cases pass QJsonValue::Undefined to mean a missing member, so removal and replacement share
  // one helper.
  if (value.isUndefined()) {
    object.remove(member);
  } else {
    object.insert(member, value);
  }
  return object;
}

TEST(AppActionParse, AcceptsOnlyWhatIsShowableNow) {
  struct Case {
    const char* name;
    QJsonObject object;
    bool accepted;
  };
  // Title-length boundary pair: the test expects 160 characters to be accepted and 161 to be
  // refused.
  const QString title160(160, QLatin1Char('t'));
  const QString title161(161, QLatin1Char('t'));
  // 160 characters outside the basic plane are 320 UTF-16 units and still fit.
  QString wide;
  // fromUcs4 with length 1 gives one code point, which is a surrogate pair in UTF-16. wide
  // therefore has size() 320 but holds 160 characters, and its acceptance shows that the limit
  // counts code points, not QString::size().
  for (int i = 0; i < 160; ++i) wide += QString::fromUcs4(U"\U0001F381", 1);
  // The action must end strictly after now, so an end equal to the clock is refused. It must start
  // at or before now. An unreadable starts_at is ignored, but an unreadable or missing end refuses
  // the action. 15:31 at +03:30 is 12:01 UTC, one minute after the clock, so that case is
  // accepted. Only the JSON boolean false disables an action.
  const Case cases[] = {
      {"well formed", actionWith("type", "OPEN_PURCHASE"), true},
      {"unknown type", actionWith("type", "OPEN_DOOR"), false},
      {"type in lower case", actionWith("type", "open_purchase"), false},
      {"type not a text", actionWith("type", 3), false},
      {"no type", actionWith("type", QJsonValue::Undefined), false},
      {"ended a second ago", actionWith("ends_at", "2026-05-01T11:59:59Z"), false},
      {"ends exactly now", actionWith("ends_at", "2026-05-01T12:00:00Z"), false},
      {"ends in a zone ahead, still later", actionWith("ends_at", "2026-05-01T15:31:00+03:30"),
       true},
      {"end not a date", actionWith("ends_at", "tomorrow"), false},
      {"no end at all", actionWith("ends_at", QJsonValue::Undefined), false},
      {"expires_at stands in",
       [] {
         // With ends_at removed, expires_at supplies the end. It lies after the clock, so the
         // action is accepted; the next case puts it before the clock and is refused.
         QJsonObject o = actionWith("ends_at", QJsonValue::Undefined);
         o.insert("expires_at", "2026-05-03T00:00:00Z");
         return o;
       }(),
       true},
      {"a past expires_at stands in too",
       [] {
         QJsonObject o = actionWith("ends_at", QJsonValue::Undefined);
         o.insert("expires_at", "2026-04-03T00:00:00Z");
         return o;
       }(),
       false},
      {"a malformed ends_at is not replaced by expires_at",
       [] {
         // ends_at is present but unreadable. The refusal shows that expires_at is consulted only
         // when ends_at is absent, not when ends_at fails to parse.
         QJsonObject o = actionWith("ends_at", "soon");
         o.insert("expires_at", "2026-05-03T00:00:00Z");
         return o;
       }(),
       false},
      {"starts in the future", actionWith("starts_at", "2026-05-01T12:00:01Z"), false},
      {"starts now", actionWith("starts_at", "2026-05-01T12:00:00Z"), true},
      {"starts_at not a date is ignored", actionWith("starts_at", "later"), true},
      {"disabled", actionWith("enabled", false), false},
      {"enabled as text false is not false", actionWith("enabled", "false"), true},
      {"enabled 0 is not false", actionWith("enabled", 0), true},
      {"no id", actionWith("id", QJsonValue::Undefined), false},
      {"empty id", actionWith("id", ""), false},
      {"numeric id", actionWith("id", 7), false},
      {"no title", actionWith("title", QJsonValue::Undefined), false},
      {"empty title", actionWith("title", ""), false},
      {"title of 160", actionWith("title", title160), true},
      {"title of 161", actionWith("title", title161), false},
      {"160 characters outside the basic plane", actionWith("title", wide), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This test compares only acceptance; the next test checks the parsed field values.
    EXPECT_EQ(AppAction::parse(c.object, kActionNow).has_value(), c.accepted);
  }
  // Non-object values, here a bare string and a null value, are refused rather than rejected at
  // compile time, since parse takes any QJsonValue.
  EXPECT_FALSE(AppAction::parse(QJsonValue(QStringLiteral("OPEN_PURCHASE")), kActionNow));
  EXPECT_FALSE(AppAction::parse(QJsonValue(), kActionNow));
}

TEST(AppActionParse, KeepsFieldsWithTheirDefaults) {
  // ends_at has a +03:30 offset. The endsAt expectation below shows it is kept as the same instant
  // in UTC: 03:30 minus 3:30 is midnight.
  const auto full = AppAction::parse(
      test::jsonObject(
          R"({"id": "a", "title": "Servers", "subtitle": "Gaming", "type": "OPEN_SERVERS",
               "payload": {"category": "gaming"}, "ends_at": "2026-05-02T03:30:00+03:30",
               "placement": "INBOX", "priority": 7})"),
      kActionNow);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->title(), QStringLiteral("Servers"));
  EXPECT_EQ(full->subtitle(), QStringLiteral("Gaming"));
  EXPECT_EQ(full->type(), AppActionType::openServers);
  EXPECT_EQ(full->typeName(), QStringLiteral("OPEN_SERVERS"));
  EXPECT_EQ(full->payload().value("category").toString(), QStringLiteral("gaming"));
  EXPECT_EQ(full->endsAt(), QDateTime::fromString("2026-05-02T00:00:00Z", Qt::ISODate));
  EXPECT_EQ(full->placement(), QStringLiteral("INBOX"));
  EXPECT_EQ(full->priority(), 7);

  struct Case {
    const char* name;
    QJsonObject object;
  };
  // Each case must yield the same defaults. An empty subtitle counts as no subtitle, and a
  // non-object payload becomes empty. A non-text placement becomes HOME_PRIMARY_BANNER. A
  // non-integer priority becomes 0, so 2.5 is dropped rather than truncated to 2.
  const Case defaults[] = {{"absent", actionWith("payload", QJsonValue::Undefined)},
                           {"odd kinds", [] {
                              QJsonObject o = actionWith("payload", QJsonArray{1, 2});
                              o.insert("subtitle", "");
                              o.insert("placement", 5);
                              o.insert("priority", 2.5);
                              return o;
                            }()}};
  for (const auto& c : defaults) {
    SCOPED_TRACE(c.name);
    const auto action = AppAction::parse(c.object, kActionNow);
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->subtitle());
    EXPECT_TRUE(action->payload().isEmpty());
    EXPECT_EQ(action->placement(), QStringLiteral("HOME_PRIMARY_BANNER"));
    EXPECT_EQ(action->priority(), 0);
  }
}

// The app as an action meets it: the router, the link policy, the dialog, the launcher and the
// checkout are recorded.
struct ActionWorld {
  QStringList locations;  // "push /x" or "go /x"
  QStringList renewed;
  QStringList confirmations;
  QList<QUrl> opened;
  // What the recorded confirmation dialog returns; false stands for the user cancelling.
  bool answer = true;
  // What the launcher callback returns; false makes a confirmed link fail with Launch failed.
  bool launcherSucceeds = true;
  // The clock dispatch reads. One test moves it to the action's end to check that dispatch
  // re-checks expiry.
  QDateTime now = kActionNow;
  // Link policy with a single allowed host; the web-link cases expect only that host to pass.
  LinkPolicy policy{QStringLiteral("halzelmorbot"), {QStringLiteral("halzelmor.com")}};

  // Builds a fresh context whose callbacks capture this, so the world must outlive any dispatch
  // that uses it. Every callback records its argument instead of acting.
  ActionContext context() {
    ActionContext c;
    c.push = [this](const QString& l) { locations.append("push " + l); };
    c.go = [this](const QString& l) { locations.append("go " + l); };
    // renew and confirm are coroutines so that dispatchAction can await them; here both complete
    // at once.
    c.renew = [this](QString id) -> QCoro::Task<> {
      renewed.append(id);
      co_return;
    };
    c.isExternal = [this](const QUrl& link) { return policy.external(link); };
    c.confirm = [this](QString host) -> QCoro::Task<bool> {
      confirmations.append(host);
      co_return answer;
    };
    c.open = [this](const QUrl& link) {
      opened.append(link);
      return launcherSucceeds;
    };
    c.now = [this] { return now; };
    return c;
  }

  // The failure's message, or "" when the dispatch succeeded.
  std::string dispatch(const char* type, const QJsonObject& payload) {
    QJsonObject object = actionWith("type", QString::fromLatin1(type));
    object.insert("payload", payload);
    // Parsing uses the fixed clock, so an unknown type surfaces as "not parsed" rather than as a
    // dispatch failure.
    const auto action = AppAction::parse(object, kActionNow);
    if (!action) return "not parsed";
    try {
      // test::run drives the coroutine to its end. A FormatError thrown inside it arrives here and
      // its message becomes the result; any other exception type escapes and fails the test.
      test::run(dispatchAction(context(), *action));
    } catch (const FormatError& e) {
      return e.what();
    }
    return "";
  }
};

TEST(DispatchAction, EachTypeGoesWhereItShould) {
  struct Case {
    const char* name;
    const char* type;
    const char* payload;
    const char* failure;
    QStringList locations;
    QStringList renewed;
  };
  // Account ids must be plain identifiers. A slash or a query character gives Invalid identifier;
  // a missing or non-text id gives Invalid response. OPEN_SERVERS uses go and keeps the category
  // only for accepted text values, falling back to the bare /servers otherwise. Internal routes
  // are pushed only when they belong to the accepted set and carry no query; any other route is
  // dropped with no failure and no navigation.
  const Case cases[] = {
      {"account", "OPEN_ACCOUNT", R"({"account_id": "acc-1"})", "", {"push /accounts/acc-1"}, {}},
      {"account without id", "OPEN_ACCOUNT", "{}", "Invalid response", {}, {}},
      {"account id with a slash",
       "OPEN_ACCOUNT",
       R"({"account_id": "../x"})",
       "Invalid identifier",
       {},
       {}},
      {"account id not a text",
       "OPEN_ACCOUNT",
       R"({"account_id": 12})",
       "Invalid response",
       {},
       {}},
      {"renew", "OPEN_RENEW", R"({"account_id": "acc_2"})", "", {}, {"acc_2"}},
      {"renew with a query in the id",
       "OPEN_RENEW",
       R"({"account_id": "a?b=1"})",
       "Invalid identifier",
       {},
       {}},
      {"purchase", "OPEN_PURCHASE", "{}", "", {"push /products"}, {}},
      {"servers in a category",
       "OPEN_SERVERS",
       R"({"category": "gaming"})",
       "",
       {"go /servers?category=gaming"},
       {}},
      {"servers in favourites",
       "OPEN_SERVERS",
       R"({"category": "favorites"})",
       "",
       {"go /servers?category=favorites"},
       {}},
      {"servers in an unknown category",
       "OPEN_SERVERS",
       R"({"category": "movies"})",
       "",
       {"go /servers"},
       {}},
      {"servers, category not a text",
       "OPEN_SERVERS",
       R"({"category": ["gaming"]})",
       "",
       {"go /servers"},
       {}},
      {"notifications", "OPEN_NOTIFICATION", "{}", "", {"push /notifications"}, {}},
      {"support", "OPEN_SUPPORT", "{}", "", {"push /support"}, {}},
      {"internal route",
       "OPEN_INTERNAL_ROUTE",
       R"({"route": "/products"})",
       "",
       {"push /products"},
       {}},
      {"internal settings route",
       "OPEN_INTERNAL_ROUTE",
       R"({"route": "/settings"})",
       "",
       {"push /settings"},
       {}},
      {"internal route outside the set",
       "OPEN_INTERNAL_ROUTE",
       R"({"route": "/accounts/acc-1"})",
       "",
       {},
       {}},
      {"internal route with a query",
       "OPEN_INTERNAL_ROUTE",
       R"({"route": "/servers?x=1"})",
       "",
       {},
       {}},
      {"internal route missing", "OPEN_INTERNAL_ROUTE", "{}", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActionWorld w;
    EXPECT_EQ(w.dispatch(c.type, test::jsonObject(c.payload)), c.failure);
    EXPECT_EQ(w.locations, c.locations);
    EXPECT_EQ(w.renewed, c.renewed);
    // None of these types opens the confirmation dialog.
    EXPECT_TRUE(w.confirmations.isEmpty());
  }
}

TEST(DispatchAction, WebLinksPassThePolicyAndTheDialog) {
  struct Case {
    const char* name;
    const char* type;
    const char* url;
    bool answer;
    bool launcherSucceeds;
    const char* failure;
    bool dialog;
    bool opened;
  };
  // Only https on the allowed host, with the default port and no user information, passes the
  // policy. Any refusal is reported as Unsafe link before the dialog appears. A cancelled dialog
  // is not a failure. When the launcher returns false, the link was still handed to it, so opened
  // counts one while the error is Launch failed.
  const Case cases[] = {
      {"allowed and confirmed", "OPEN_EXTERNAL_URL", "https://halzelmor.com/news", true, true, "",
       true, true},
      {"telegram type, same rules", "OPEN_TELEGRAM", "https://halzelmor.com/t", true, true, "",
       true, true},
      {"cancelled", "OPEN_EXTERNAL_URL", "https://halzelmor.com/news", false, true, "", true,
       false},
      {"host not allowed", "OPEN_EXTERNAL_URL", "https://evil.example/news", true, true,
       "Unsafe link", false, false},
      {"allowed host over http", "OPEN_EXTERNAL_URL", "http://halzelmor.com/news", true, true,
       "Unsafe link", false, false},
      {"allowed host on another port", "OPEN_TELEGRAM", "https://halzelmor.com:8443/", true, true,
       "Unsafe link", false, false},
      {"user information", "OPEN_EXTERNAL_URL", "https://me@halzelmor.com/", true, true,
       "Unsafe link", false, false},
      {"lookalike subdomain", "OPEN_EXTERNAL_URL", "https://halzelmor.com.evil.example/", true,
       true, "Unsafe link", false, false},
      {"not a link", "OPEN_EXTERNAL_URL", "http://[::1", true, true, "Unsafe link", false, false},
      {"javascript", "OPEN_EXTERNAL_URL", "javascript:alert(1)", true, true, "Unsafe link", false,
       false},
      {"confirmed but no handler", "OPEN_EXTERNAL_URL", "https://halzelmor.com/", true, false,
       "Launch failed", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActionWorld w;
    w.answer = c.answer;
    w.launcherSucceeds = c.launcherSucceeds;
    EXPECT_EQ(w.dispatch(c.type, QJsonObject{{"url", QString::fromLatin1(c.url)}}), c.failure);
    EXPECT_EQ(w.confirmations.size(), c.dialog ? 1 : 0);
    if (c.dialog) {
      // The dialog names the host alone.
      EXPECT_EQ(w.confirmations.front(), QStringLiteral("halzelmor.com"));
    }
    EXPECT_EQ(w.opened.size(), c.opened ? 1 : 0);
    EXPECT_TRUE(w.locations.isEmpty());
  }
  ActionWorld w;
  // A missing or non-text url is a malformed payload, reported as Invalid response rather than
  // Unsafe link.
  EXPECT_EQ(w.dispatch("OPEN_EXTERNAL_URL", QJsonObject{}), "Invalid response");
  EXPECT_EQ(w.dispatch("OPEN_EXTERNAL_URL", QJsonObject{{"url", 5}}), "Invalid response");
}

TEST(DispatchAction, AnActionThatEndedWhileShownIsRefusedBeforeAnythingHappens) {
  // The three types cover a route, a renewal and a web link. Each must be refused with no callback
  // run, because dispatch checks expiry before branching on the type.
  for (const char* type : {"OPEN_PURCHASE", "OPEN_RENEW", "OPEN_EXTERNAL_URL"}) {
    SCOPED_TRACE(type);
    ActionWorld w;
    QJsonObject object = actionWith("type", QString::fromLatin1(type));
    object.insert("payload",
                  QJsonObject{{"account_id", "acc-1"}, {"url", "https://halzelmor.com/"}});
    const auto action = AppAction::parse(object, kActionNow);
    ASSERT_TRUE(action);
    // Read while valid; pressed the moment it ends.
    w.now = action->endsAt();
    try {
      test::run(dispatchAction(w.context(), *action));
      ADD_FAILURE() << "dispatched";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Expired action");
    }
    EXPECT_TRUE(w.locations.isEmpty());
    EXPECT_TRUE(w.renewed.isEmpty());
    EXPECT_TRUE(w.confirmations.isEmpty());
  }
}

// The dispatcher that screens use: its dialog state, the answer, and the outcome it reports.
struct DispatcherWorld {
  QList<QUrl> opened;
  Navigation router;
  // A real ExternalLinks with the same single allowed host. Its launcher records the link and
  // always reports success.
  ExternalLinks links{LinkPolicy(QStringLiteral("halzelmorbot"), {QStringLiteral("halzelmor.com")}),
                      [this](const QUrl& link) {
                        opened.append(link);
                        return true;
                      }};
  // Declared after router and links, so both are built before the dispatcher takes their
  // addresses. Its clock is fixed to kActionNow.
  ActionDispatcher dispatcher{&router, &links, [] { return kActionNow; }};
  QStringList outcomes;  // "ok" or the failure's message, in order
  DispatcherWorld() {
    // finished carries an invalid QVariant on success and a std::exception_ptr otherwise.
    // Rethrowing the pointer is how the message is read.
    QObject::connect(&dispatcher, &ActionDispatcher::finished, [this](const QVariant& error) {
      if (!error.isValid()) {
        outcomes.append(QStringLiteral("ok"));
        return;
      }
      try {
        std::rethrow_exception(error.value<std::exception_ptr>());
      } catch (const std::exception& e) {
        outcomes.append(QString::fromUtf8(e.what()));
      }
    });
  }

  QVariant action(const char* type, const QJsonObject& payload) {
    QJsonObject object = actionWith("type", QString::fromLatin1(type));
    object.insert("payload", payload);
    // The parse result is dereferenced without a check, so callers must pass actions that parse at
    // kActionNow.
    return QVariant::fromValue(*AppAction::parse(object, kActionNow));
  }
};

TEST(ActionDispatcher, OpensALinkOnlyAfterContinueAndReportsEachOutcome) {
  DispatcherWorld w;
  // run returns while the dialog is pending. confirming() and confirmHost() expose it, and nothing
  // is opened or reported until answer() is called.
  w.dispatcher.run(w.action("OPEN_EXTERNAL_URL", {{"url", "https://halzelmor.com/a?b=1"}}));
  ASSERT_TRUE(w.dispatcher.confirming());
  EXPECT_EQ(w.dispatcher.confirmHost(), QStringLiteral("halzelmor.com"));
  EXPECT_TRUE(w.opened.isEmpty());
  EXPECT_TRUE(w.outcomes.isEmpty());
  w.dispatcher.answer(true);
  // The confirmed dispatch resumes through the event loop, so events are processed before the
  // result is checked.
  test::spin(10);
  EXPECT_FALSE(w.dispatcher.confirming());
  ASSERT_EQ(w.opened.size(), 1);
  EXPECT_EQ(w.opened.front(), QUrl("https://halzelmor.com/a?b=1"));

  // A refused link shows no dialog; routes go through the router.
  w.dispatcher.run(w.action("OPEN_EXTERNAL_URL", {{"url", "https://evil.example/"}}));
  w.dispatcher.run(w.action("OPEN_SERVERS", {{"category", "streaming"}}));
  // Without a checkout wired, a renewal fails; with one, it reaches the checkout.
  w.dispatcher.run(w.action("OPEN_RENEW", {{"account_id", "acc-1"}}));
  QStringList renewed;
  w.dispatcher.setRenewal([&](QString id) -> QCoro::Task<> {
    renewed.append(id);
    co_return;
  });
  w.dispatcher.run(w.action("OPEN_RENEW", {{"account_id", "acc-1"}}));
  // A QVariant that does not hold an AppAction is reported through finished as Invalid action
  // instead of being thrown to the caller.
  w.dispatcher.run(QVariant(QStringLiteral("OPEN_PURCHASE")));
  test::spin(10);
  EXPECT_FALSE(w.dispatcher.confirming());
  // Outcomes follow the order of the runs: the confirmed link, the refused link, the servers
  // route, the renewal before setRenewal, the renewal after it, and the bad variant.
  EXPECT_EQ(w.outcomes, (QStringList{"ok", "Unsafe link", "ok", "Checkout unavailable", "ok",
                                     "Invalid action"}));
  // streaming is an accepted category, so the query survives into the router's location.
  EXPECT_EQ(w.router.location(), QStringLiteral("/servers?category=streaming"));
  EXPECT_EQ(renewed, QStringList{"acc-1"});
  EXPECT_EQ(w.opened.size(), 1);
}

TEST(ActionDispatcher, ASecondConfirmationAnswersTheFirstNo) {
  DispatcherWorld w;
  w.dispatcher.run(w.action("OPEN_EXTERNAL_URL", {{"url", "https://halzelmor.com/first"}}));
  // Starting a second confirmation while one is open declines the first. The first finishes as ok,
  // because a cancel is not a failure, and the dialog now belongs to the second link.
  w.dispatcher.run(w.action("OPEN_TELEGRAM", {{"url", "https://halzelmor.com/second"}}));
  test::spin(10);
  ASSERT_TRUE(w.dispatcher.confirming());
  // The first was declined: it ended without opening anything.
  EXPECT_EQ(w.outcomes, QStringList{"ok"});
  w.dispatcher.answer(true);
  test::spin(10);
  ASSERT_EQ(w.opened.size(), 1);
  EXPECT_EQ(w.opened.front().path(), QStringLiteral("/second"));
  // Cancelling opens nothing; a stray answer with no dialog open changes nothing.
  w.dispatcher.run(w.action("OPEN_EXTERNAL_URL", {{"url", "https://halzelmor.com/third"}}));
  // false closes the third dialog. The true that follows finds no dialog and does nothing, so only
  // the second link was ever opened.
  w.dispatcher.answer(false);
  w.dispatcher.answer(true);
  test::spin(10);
  EXPECT_EQ(w.opened.size(), 1);
  EXPECT_EQ(w.outcomes, (QStringList{"ok", "ok", "ok"}));
}

}  // namespace
}  // namespace zelmor
