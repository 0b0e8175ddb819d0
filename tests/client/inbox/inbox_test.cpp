/*
 * Tests the inbox in three layers. First, parseInboxPage turning a notifications response into an
 * InboxPage. Second, mergeInboxPages joining a later page onto loaded ones. Third, InboxController
 * driving an InboxRepository over a ScriptedService. The parsing tests feed hand-built JSON with
 * titledAction as the action reader and the fixed clock kNow. The controller tests build an
 * InboxWorld, call reload() and poll waitSettled() before reading state(). more() is awaited so
 * its failures reach the test, while loadMore() reports them through requestFailed. markRead posts
 * to a per-item path and is then expected to bring back only the first page.
 */
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/errors/format_error.hpp"
#include "core/inbox/inbox_controller.hpp"
#include "coro_test_support.hpp"
#include "service_fake.hpp"

namespace zelmor {
namespace {

using test::ScriptedService;

using test::kNow;

// One raw item as the service sends it, with the body built from the id. It has no created_at or
// actions, so parsed items have no time and no actions unless a test inserts them.
QJsonObject notification(const QString& id, bool read = false,
                         const QString& title = QStringLiteral("Title")) {
  return QJsonObject{{"id", id}, {"title", title}, {"body", "Body " + id}, {"read", read}};
}

// With the default null cursor, the page counts as the last one.
QJsonObject page(const QJsonArray& items, const QJsonValue& cursor = QJsonValue::Null) {
  return QJsonObject{{"items", items}, {"next_cursor", cursor}};
}

// Item ids in page order, so one comparison checks both which items are present and where they
// sit.
QStringList ids(const InboxPage& page) {
  QStringList list;
  for (const InboxItem& item : page.items) list.append(item.id);
  return list;
}

// Accepts every action that names a "title" and keeps it as its own label.
std::optional<InboxAction> titledAction(const QJsonObject& json, const QDateTime&) {
  if (!json.value("title").isString()) return std::nullopt;
  return InboxAction{json.value("title").toString(), json.toVariantMap()};
}

// The items array mixes good objects with a string and a number. Those two are skipped without
// failing the page, so exactly n1, n2 and n3 remain, in order.
TEST(InboxPageParsing, ReadsItemsCursorAndDefaults) {
  const QJsonObject response{
      {"items",
       QJsonArray{QJsonObject{{"id", "n1"},
                              {"title", "Hello"},
                              {"body", "Text"},
                              {"read", true},
                              {"created_at", "2026-12-16T09:05:00Z"}},
                  "not an object", 7, QJsonObject{{"id", "n2"}, {"title", ""}, {"read", "true"}},
                  QJsonObject{{"id", "n3"}, {"body", QJsonValue::Null}, {"created_at", "soon"}}}},
      {"next_cursor", "c2"}};
  const InboxPage parsed = parseInboxPage(response, titledAction, kNow);
  ASSERT_EQ(ids(parsed), (QStringList{"n1", "n2", "n3"}));
  EXPECT_EQ(parsed.nextCursor, QStringLiteral("c2"));
  const InboxItem& first = parsed.items[0];
  EXPECT_EQ(first.title, "Hello");
  EXPECT_EQ(first.body, "Text");
  EXPECT_TRUE(first.read);
  // A created_at with a Z suffix is read as UTC, while n3's unparseable "soon" leaves the time
  // empty instead of failing the page.
  EXPECT_EQ(first.createdAt, QDateTime(QDate(2026, 12, 16), QTime(9, 5), Qt::UTC));
  // No title, an empty title: the product's name. "read" must be exactly true.
  EXPECT_EQ(parsed.items[1].title, "Zelmor");
  EXPECT_FALSE(parsed.items[1].read);
  EXPECT_EQ(parsed.items[2].title, "Zelmor");
  EXPECT_EQ(parsed.items[2].body, "");
  EXPECT_FALSE(parsed.items[2].createdAt.has_value());
}

// A missing or non-list items member yields no items rather than an error. Only a non-empty string
// counts as a cursor, so "" and 3 both end paging.
TEST(InboxPageParsing, OddPagesAndCursors) {
  struct Case {
    const char* name;
    QJsonObject response;
    int items;
    std::optional<QString> cursor;
  };
  const Case cases[] = {
      {"no items member", QJsonObject{{"next_cursor", "c"}}, 0, QStringLiteral("c")},
      {"items not a list", QJsonObject{{"items", QJsonObject{{"id", "x"}}}}, 0, std::nullopt},
      {"empty cursor", page(QJsonArray{notification("a")}, ""), 1, std::nullopt},
      {"numeric cursor", page(QJsonArray{notification("a")}, 3), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InboxPage parsed = parseInboxPage(c.response, titledAction, kNow);
    EXPECT_EQ(parsed.items.size(), c.items);
    EXPECT_EQ(parsed.nextCursor, c.cursor);
  }
}

TEST(InboxPageParsing, AnItemWithoutAnIdFailsThePage) {
  // Three ways to lack an id: absent (the undefined value skips the insert), an empty string, and
  // a number. One bad item rejects the whole page even though the item before it is valid, unlike
  // non-object entries, which are only skipped.
  for (const QJsonValue& id : {QJsonValue(), QJsonValue(""), QJsonValue(12)}) {
    QJsonObject broken{{"title", "x"}};
    if (!id.isUndefined()) broken.insert("id", id);
    try {
      parseInboxPage(page(QJsonArray{notification("a"), broken}), titledAction, kNow);
      ADD_FAILURE() << "accepted an item without an id";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid response");
    }
  }
}

// The reader is called for each object action, here two. The second returns no action because it
// has no title, and the plain string never reaches the reader, so one action survives.
TEST(InboxPageParsing, ActionsPassTheReaderAtTheReadingTime) {
  QList<QDateTime> seen;
  // Records the time each call receives, then defers to titledAction so acceptance is unchanged.
  const InboxActionReader reader = [&](const QJsonObject& json, const QDateTime& now) {
    seen.append(now);
    return titledAction(json, now);
  };
  QJsonObject item = notification("a");
  item.insert("actions", QJsonArray{QJsonObject{{"title", "Renew"}, {"type", "OPEN_RENEW"}},
                                    QJsonObject{{"type", "OPEN_PURCHASE"}}, "text"});
  const InboxPage parsed = parseInboxPage(page(QJsonArray{item}), reader, kNow);
  ASSERT_EQ(parsed.items.front().actions.size(), 1);
  EXPECT_EQ(parsed.items.front().actions.front().label, "Renew");
  // Only objects reach the reader, each with the time of reading.
  EXPECT_EQ(seen, (QList<QDateTime>{kNow, kNow}));
}

TEST(InboxMerge, KeepsFirstPlacesTakesLaterContentAndStopsOnARepeatedCursor) {
  // An empty reader is passed because these items carry no actions member.
  InboxPage loaded = parseInboxPage(
      page(QJsonArray{notification("a"), notification("b"), notification("c")}, "c1"), {}, kNow);
  struct Case {
    const char* name;
    QJsonObject next;
    QStringList ids;
    std::optional<QString> cursor;
  };
  const Case cases[] = {
      {"new items and cursor",
       page(QJsonArray{notification("d")}, "c2"),
       {"a", "b", "c", "d"},
       QStringLiteral("c2")},
      {"same cursor again",
       page(QJsonArray{notification("d")}, "c1"),
       {"a", "b", "c", "d"},
       std::nullopt},
      {"repeated item",
       page(QJsonArray{notification("b", true), notification("e")}),
       {"a", "b", "c", "e"},
       std::nullopt},
      {"repeat within the page",
       page(QJsonArray{notification("f"), notification("f", true)}),
       {"a", "b", "c", "f"},
       std::nullopt},
  };
  // mergeInboxPages is given the cursor c1 that fetched the next page. Each case merges into the
  // same `loaded`, and the expected ids show it stays a, b, c between cases. A next cursor equal
  // to c1 is dropped so paging cannot loop, and f appearing twice in one page is kept once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InboxPage merged =
        mergeInboxPages(loaded, parseInboxPage(c.next, {}, kNow), QStringLiteral("c1"));
    EXPECT_EQ(ids(merged), c.ids);
    EXPECT_EQ(merged.nextCursor, c.cursor);
  }
  // The later copy of a repeated item wins.
  const InboxPage merged = mergeInboxPages(
      loaded, parseInboxPage(page(QJsonArray{notification("b", true, "New")}), {}, kNow), "c1");
  // b keeps index 1, where it first appeared, but takes the later copy's read flag and title.
  EXPECT_TRUE(merged.items[1].read);
  EXPECT_EQ(merged.items[1].title, "New");
}

// Shared setup for the controller tests: a scripted service, the signed-in user u1, and a
// repository reading actions with titledAction at kNow. Tests may replace `user` before building
// the controller, which takes its raw pointer.
struct InboxWorld {
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  std::unique_ptr<test::UserFake> user = test::signedInUser();
  std::shared_ptr<InboxRepository> repository =
      std::make_shared<InboxRepository>(service, titledAction, [] { return kNow; });

  // The first page, or the page of the cursor, from `pages` (cursor "" for the first).
  void serve(QMap<QString, QJsonObject> pages) {
    // `pages` is captured by value so the answer outlives serve(). A request without a cursor item
    // looks up "", and an unknown cursor gets an empty object from QMap::value.
    service->answers["notifications"] = [pages](const ScriptedService::Call& call) {
      QString cursor;
      for (const auto& [key, value] : *call.query) {
        if (key == "cursor") cursor = value;
      }
      return pages.value(cursor);
    };
  }
  void waitSettled(InboxController& inbox) {
    // Polls at most 100 times for 20 ms each, about two seconds, until a value exists and no load
    // runs. On timeout it returns quietly so the following assertions report the failure.
    for (int i = 0; i < 100 && (inbox.loading() || !inbox.hasValue()); ++i) test::spin(20);
  }
};

// Signed out, reload() settles on an empty page and makes no service call at all.
TEST(InboxController, SignedOutIsAnEmptyPageWithoutARequest) {
  InboxWorld w;
  w.user = test::signedOutUser();
  InboxController inbox(w.user.get(), w.repository);
  inbox.reload();
  w.waitSettled(inbox);
  ASSERT_TRUE(inbox.state().value);
  EXPECT_EQ(*inbox.state().value, InboxPage{});
  EXPECT_FALSE(inbox.unread());
  EXPECT_TRUE(w.service->calls.isEmpty());
}

// The first page gives a, b (read), c and cursor c1. The page for c1 repeats c, now read, adds d
// and returns c1 again. The merge yields a, b, c, d with c read and no cursor left.
TEST(InboxController, PagesUntilTheServiceRepeatsItsCursor) {
  InboxWorld w;
  w.serve(
      {{"", page(QJsonArray{notification("a"), notification("b", true), notification("c")}, "c1")},
       {"c1", page(QJsonArray{notification("c", true), notification("d")}, "c1")}});
  InboxController inbox(w.user.get(), w.repository);
  inbox.reload();
  w.waitSettled(inbox);
  EXPECT_EQ(ids(*inbox.state().value), (QStringList{"a", "b", "c"}));
  EXPECT_TRUE(inbox.hasMore());
  // Pages are requested 30 at a time, and the first request carries no cursor.
  EXPECT_EQ(w.service->lastQueryItem("notifications", "limit"), QStringLiteral("30"));
  EXPECT_EQ(w.service->lastQueryItem("notifications", "cursor"), std::nullopt);

  test::run(inbox.more());
  EXPECT_EQ(w.service->lastQueryItem("notifications", "cursor"), QStringLiteral("c1"));
  EXPECT_EQ(ids(*inbox.state().value), (QStringList{"a", "b", "c", "d"}));
  EXPECT_TRUE(inbox.state().value->items[2].read);
  EXPECT_FALSE(inbox.hasMore());
  // No cursor left: nothing more is asked.
  test::run(inbox.more());
  // Only two GETs: the first page and c1. The last more() sent nothing.
  EXPECT_EQ(w.service->count("GET", "notifications"), 2);
}

TEST(InboxController, AFailedPageReachesTheCallerAndChangesNothing) {
  InboxWorld w;
  w.serve({{"", page(QJsonArray{notification("a")}, "c1")}});
  InboxController inbox(w.user.get(), w.repository);
  inbox.reload();
  w.waitSettled(inbox);
  const InboxPage before = *inbox.state().value;
  w.service->failures["notifications"] =
      std::make_exception_ptr(ApiFailure(ApiFailureKind::unavailable));
  QSignalSpy failed(&inbox, &InboxController::requestFailed);
  // more() rethrows the service's ApiFailure to the awaiting caller and leaves the page, failed()
  // and loadingMore() as they were.
  EXPECT_THROW(test::run(inbox.more()), ApiFailure);
  EXPECT_EQ(*inbox.state().value, before);
  EXPECT_FALSE(inbox.failed());
  EXPECT_FALSE(inbox.loadingMore());
  // The screen's form reports the failure instead.
  inbox.loadMore();
  // The signal may already have fired, so the spy is checked before waiting up to five seconds.
  ASSERT_TRUE(!failed.isEmpty() || failed.wait(5000));
  EXPECT_EQ(*inbox.state().value, before);
}

TEST(InboxController, MarkReadSendsTheIdAndReloadsTheFirstPage) {
  InboxWorld w;
  bool readA = false;
  // The first page depends on readA, which the read POST sets. A request with any cursor gets the
  // one-item page of z, without a further cursor.
  w.service->answers["notifications"] = [&](const ScriptedService::Call& call) {
    for (const auto& [key, value] : *call.query) {
      if (key == "cursor") return page(QJsonArray{notification("z")});
    }
    return page(QJsonArray{notification("a", readA), notification("b")}, "c1");
  };
  w.service->answers["notifications/a/read"] = [&](const ScriptedService::Call&) {
    readA = true;
    return QJsonObject{};
  };
  InboxController inbox(w.user.get(), w.repository);
  inbox.reload();
  w.waitSettled(inbox);
  test::run(inbox.more());
  EXPECT_EQ(ids(*inbox.state().value), (QStringList{"a", "b", "z"}));
  EXPECT_TRUE(inbox.unread());

  test::run(inbox.markRead("a"));
  // Index 2 because the first-page GET and the c1 GET come first.
  const ScriptedService::Call& post = w.service->calls[2];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "notifications/a/read");
  EXPECT_EQ(post.body, QJsonObject{});
  w.waitSettled(inbox);
  // Only the first page again, with the item read.
  EXPECT_EQ(ids(*inbox.state().value), (QStringList{"a", "b"}));
  EXPECT_TRUE(inbox.state().value->items[0].read);
  EXPECT_EQ(w.service->lastQueryItem("notifications", "cursor"), std::nullopt);
}

TEST(InboxController, AFailedMarkReadReloadsNothing) {
  struct Case {
    const char* name;
    QString id;
    bool requested;
  };
  // An id containing path segments is refused before any request, so only the first GET is
  // recorded. The refused POST adds one call. Neither case is followed by a second GET.
  const Case cases[] = {{"service refuses", "a", true}, {"unsafe id", "a/../b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InboxWorld w;
    w.serve({{"", page(QJsonArray{notification("a")})}});
    w.service->failures["notifications/a/read"] =
        std::make_exception_ptr(ApiFailure(ApiFailureKind::network));
    InboxController inbox(w.user.get(), w.repository);
    inbox.reload();
    w.waitSettled(inbox);
    EXPECT_ANY_THROW(test::run(inbox.markRead(c.id)));
    // Gives any queued reload time to issue its GET before the counts are checked.
    test::spin(50);
    EXPECT_EQ(w.service->count("GET", "notifications"), 1);
    EXPECT_EQ(w.service->calls.size(), c.requested ? 2 : 1);
  }
}

TEST(InboxController, RebuildsWhenTheUserChanges) {
  InboxWorld w;
  w.user = test::signedOutUser();
  w.serve({{"", page(QJsonArray{notification("a")})}});
  InboxController inbox(w.user.get(), w.repository);
  inbox.reload();
  w.waitSettled(inbox);
  EXPECT_TRUE(inbox.state().value->items.isEmpty());
  // Signing in as u2 starts a load without reload() being called, and the loop waits up to two
  // seconds for items.
  w.user->set(AppUser{"u2", std::nullopt});
  for (int i = 0; i < 100 && ids(*inbox.state().value).isEmpty(); ++i) test::spin(20);
  EXPECT_EQ(ids(*inbox.state().value), QStringList{"a"});
  EXPECT_TRUE(inbox.unread());
  w.user->set(std::nullopt);
  for (int i = 0; i < 100 && !ids(*inbox.state().value).isEmpty(); ++i) test::spin(20);
  EXPECT_TRUE(inbox.state().value->items.isEmpty());
  // Only the signed-in load reached the service. The signed-out states before and after it made no
  // request.
  EXPECT_EQ(w.service->count("GET", "notifications"), 1);
}

}  // namespace
}  // namespace zelmor
