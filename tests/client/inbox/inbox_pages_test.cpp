/*
 * Renders the inbox and products QML pages over real controllers that talk to a scripted fake
 * service, then clicks them and checks what they show and which requests they send. ScreenWorld
 * builds an app graph, a QML engine the graph is installed into, and a visible 900 by 900 window;
 * show compiles a small wrapper around a page type, sets its properties before creation and puts
 * it into the window. Tests find items by objectName with findNamed and visibleNamed, poll with
 * waitFor while spinning the event loop, and read feedback messages and the router from the graph.
 * InboxService and serveProducts script the service's answers, and the derived worlds add the
 * inbox controller or the products provider and checkout.
 */
#include <QJsonArray>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "core/commerce/checkout.hpp"
#include "core/commerce/products_provider.hpp"
#include "core/inbox/inbox_controller.hpp"
#include "core/localization/copy.hpp"
#include "coro_test_support.hpp"
#include "service_fake.hpp"
#include "test_platform.hpp"

namespace zelmor {
namespace {

using test::ScriptedService;

// Location given to every component built from text in this file, so the imports in that text are
// resolved against it.
const QUrl kBesideThePages(QStringLiteral("qrc:/qt/qml/Zelmor/inbox_test_window.qml"));
// A checkout link to the same bot the products world's LinkPolicy names; tests compare the links
// that get opened against it.
const QString kBotLink =
    QStringLiteral("https://t.me/halzelmorbot?start=app_0123456789abcdefghijKLMN");

// Depth-first, checking an item before its children, and returns the first match or nullptr; the
// tests dereference the result directly, so the name they ask for must exist.
QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// Also descends into hidden items, but QQuickItem::isVisible reports effective visibility, so
// children of a hidden item are not collected.
QList<QQuickItem*> visibleNamed(QQuickItem* root, const QString& prefix) {
  QList<QQuickItem*> found;
  if (root->objectName().startsWith(prefix) && root->isVisible()) found.append(root);
  for (QQuickItem* child : root->childItems()) found += visibleNamed(child, prefix);
  return found;
}

// A minimal notification with no actions and no created_at; read defaults to false.
QJsonObject notification(const QString& id, bool read = false) {
  return QJsonObject{{"id", id}, {"title", "Title " + id}, {"body", "Body " + id}, {"read", read}};
}

// A screen reads its holders from the app graph unless it is handed its own: here the real inbox
// and catalogue holders over a scripted service, and the graph's messages and router.
struct ScreenWorld {
  // Declared before graph because graph's initializer reads dir.path(); swapping the two would
  // hand it a path that does not exist yet.
  QTemporaryDir dir;
  AppGraph graph{testEnvironment(), testPlatform(dir.path())};
  QQmlEngine engine;
  // Created in the constructor, after the engine has been configured.
  std::unique_ptr<QQuickWindow> window;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  std::unique_ptr<test::UserFake> user = test::signedInUser();
  // Owns every object built by show and qmlObject. As the last member it is destroyed first, so
  // QML items go away before the window and the engine they depend on.
  std::vector<std::unique_ptr<QObject>> items;

  // The language drives both the app's locale controller and the engine's UI language, so copy and
  // mirroring match.
  explicit ScreenWorld(const char* language = "en") {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    graph.install(engine);
    graph.localeController()->select(QString::fromLatin1(language));
    engine.setUiLanguage(QString::fromLatin1(language));
    window = std::make_unique<QQuickWindow>();
    window->resize(900, 900);
    window->show();
  }

  // `type` of `module`, filling the window, with `properties` set before it is built.
  QQuickItem* show(const char* module, const char* type, const QVariantMap& properties) {
    QQmlComponent component(&engine);
    // Mirrored for Persian as the app's root mirrors every page.
    component.setData(QStringLiteral("import QtQuick\nimport Zelmor.Core\nimport %1\n"
                                     "%2 { LayoutMirroring.enabled: App.locale.rightToLeft\n"
                                     "  LayoutMirroring.childrenInherit: true }")
                          .arg(QLatin1String(module), QLatin1String(type))
                          .toUtf8(),
                      kBesideThePages);
    // Properties are set at creation, before bindings first run; if creation fails, the QML error
    // text is reported and nullptr is returned.
    QObject* object = component.createWithInitialProperties(properties);
    if (!object) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    items.emplace_back(object);
    auto* item = qobject_cast<QQuickItem*>(object);
    // Parented to the window's content item so the page is drawn and receives clicks, then sized
    // to fill the window.
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    // Lets loading and layout settle before the caller looks at the item.
    test::spin(50);
    return item;
  }

  QObject* qmlObject(const QString& source) {
    QQmlComponent component(&engine);
    component.setData(source.toUtf8(), kBesideThePages);
    QObject* object = component.create();
    if (!object) ADD_FAILURE() << component.errorString().toStdString();
    items.emplace_back(object);
    return object;
  }

  // Clicks the centre by default; because isNull is true for (0,0), the top-left corner itself
  // cannot be requested.
  void click(QQuickItem* item, QPointF at = {}) {
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    const QPointF local = at.isNull() ? QPointF(item->width() / 2, item->height() / 2) : at;
    // The point is mapped from the item to scene coordinates, which is what the window-level mouse
    // event expects.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, item->mapToScene(local).toPoint());
    test::spin(30);
  }

  QString lastMessage() { return graph.feedback()->message(); }
};

template <typename Ready>
bool waitFor(Ready ready) {
  // Up to 250 rounds of about 20 ms each, roughly five seconds, and then one final check whose
  // result is returned, so a condition that turns true on the last spin still passes.
  for (int i = 0; i < 250 && !ready(); ++i) test::spin(20);
  return ready();
}

// The inbox's read state lives on the service: marking read changes the next answer.
struct InboxService {
  // Ids marked read through the POST answers; each GET overlays read=true on matching items, so
  // marks survive reloads.
  QMap<QString, bool> read;
  QList<QJsonObject> firstPage;
  QList<QJsonObject> secondPage;
  // Returned as next_cursor from the first page only.
  QString cursor = QStringLiteral("c1");

  void install(ScriptedService& service) {
    service.answers["notifications"] = [this](const ScriptedService::Call& call) {
      bool second = false;
      // Any cursor key selects the second page, whatever its value.
      for (const auto& [key, value] : *call.query) second = second || key == "cursor";
      QJsonArray items;
      for (QJsonObject item : second ? secondPage : firstPage) {
        if (read.value(item.value("id").toString())) item["read"] = true;
        items.append(item);
      }
      return QJsonObject{{"items", items},
                         {"next_cursor", second ? QJsonValue::Null : QJsonValue(cursor)}};
    };
    // Read endpoints exist only for a, b and c; marking any other id gets no scripted answer.
    for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
      service.answers["notifications/" + id + "/read"] = [this, id](const ScriptedService::Call&) {
        read[id] = true;
        return QJsonObject{};
      };
    }
  }
};

// Accepts any action whose title is a string, whatever its type, and ignores the time; an action
// without a title is dropped.
std::optional<InboxAction> titledAction(const QJsonObject& json, const QDateTime&) {
  if (!json.value("title").isString()) return std::nullopt;
  return InboxAction{json.value("title").toString(), json.value("type").toString()};
}

struct InboxScreenWorld : ScreenWorld {
  using ScreenWorld::ScreenWorld;
  // The inbox controller reads through a repository over this world's scripted service, with the
  // reader above and the current UTC time as its clock.
  InboxController inbox{user.get(), std::make_shared<InboxRepository>(service, titledAction, [] {
                          return QDateTime::currentDateTimeUtc();
                        })};
  QQuickItem* screen(QVariantMap extra = {}) {
    // Hands the screen this controller rather than the graph's.
    extra.insert("inbox", QVariant::fromValue(&inbox));
    return show("Zelmor.Notifications", "InboxScreen", extra);
  }
};

TEST(InboxScreen, AFailedLoadOffersTryAgain) {
  InboxScreenWorld w;
  w.service->failures["notifications"] =
      std::make_exception_ptr(ApiFailure(ApiFailureKind::unavailable));
  // Reload is started before the screen exists, so the screen must pick up the controller's failed
  // state.
  w.inbox.reload();
  QQuickItem* screen = w.screen();
  ASSERT_TRUE(waitFor([&] { return findNamed(screen, "inboxErrorPanel")->isVisible(); }));
  QQuickItem* panel = findNamed(screen, "inboxErrorPanel");
  EXPECT_EQ(panel->property("title").toString(), "Could not load notifications");
  EXPECT_EQ(panel->property("body").toString(), "Please try again.");
  // The failure is cleared and data is scripted before Try again is clicked, so the retry succeeds
  // and the error panel hides.
  w.service->failures.clear();
  InboxService data;
  data.firstPage = {notification("a")};
  data.install(*w.service);
  w.click(findNamed(panel, "statusAction"));
  ASSERT_TRUE(waitFor([&] { return findNamed(screen, "notification:a") != nullptr; }));
  EXPECT_FALSE(findNamed(screen, "inboxErrorPanel")->isVisible());
}

TEST(InboxScreen, AnEmptyInboxIsAllCaughtUpInBothLanguages) {
  const struct {
    const char* language;
    const char* title;
    bool mirrored;
  } cases[] = {{"en", "You’re all caught up", false}, {"fa", "همهچیز بهروز است", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    InboxScreenWorld w(c.language);
    // No next_cursor key, so the load-more button must stay hidden.
    w.service->answers["notifications"] = [](const ScriptedService::Call&) {
      return QJsonObject{{"items", QJsonArray{}}};
    };
    w.inbox.reload();
    QQuickItem* screen = w.screen();
    ASSERT_TRUE(waitFor([&] { return findNamed(screen, "inboxEmptyPanel")->isVisible(); }));
    EXPECT_EQ(findNamed(screen, "inboxEmptyPanel")->property("title").toString(),
              QString::fromUtf8(c.title));
    EXPECT_FALSE(findNamed(screen, "loadMoreButton")->isVisible());
    // The title sits at the start edge: the right one in Persian.
    QQuickItem* title = findNamed(screen, "pageTitle");
    // In the 900-wide window the title's right edge lies past 800 only when it sits at the
    // right-hand start edge.
    EXPECT_EQ(title->mapToScene(QPointF(title->width(), 0)).x() > 800, c.mirrored);
  }
}

TEST(InboxScreen, ShowsCardsLoadsMoreAndWritesLocalTimes) {
  InboxScreenWorld w;
  InboxService data;
  QJsonObject timed = notification("a");
  // A time without a zone is local time.
  timed.insert("created_at", "2026-12-16T09:05:00");
  data.firstPage = {timed, notification("b", true), notification("c")};
  // The second page is served only when a cursor is sent, which is what Load more does.
  data.secondPage = {notification("d")};
  data.install(*w.service);
  w.inbox.reload();
  QQuickItem* screen = w.screen();
  ASSERT_TRUE(waitFor([&] { return visibleNamed(screen, "notification:").size() == 3; }));
  QQuickItem* more = findNamed(screen, "loadMoreButton");
  EXPECT_TRUE(more->isVisible());
  EXPECT_EQ(more->property("text").toString(), "Load more");
  EXPECT_EQ(findNamed(findNamed(screen, "notification:a"), "notificationTime")->property("text"),
            "2026-12-16 09:05");
  EXPECT_FALSE(findNamed(findNamed(screen, "notification:c"), "notificationTime")->isVisible());
  // Unread items carry the dot and a bold title; read ones neither.
  EXPECT_TRUE(findNamed(findNamed(screen, "notification:a"), "unreadDot")->isVisible());
  EXPECT_FALSE(findNamed(findNamed(screen, "notification:b"), "unreadDot")->isVisible());

  w.click(more);
  ASSERT_TRUE(waitFor([&] { return visibleNamed(screen, "notification:").size() == 4; }));
  EXPECT_FALSE(findNamed(screen, "loadMoreButton")->isVisible());
  // Two GETs: the first load and Load more.
  EXPECT_EQ(w.service->count("GET", "notifications"), 2);
}

TEST(InboxScreen, OpeningAnUnreadNotificationClearsEveryUnreadMark) {
  InboxScreenWorld w;
  InboxService data;
  data.firstPage = {notification("a"), notification("b", true)};
  data.install(*w.service);
  w.inbox.reload();
  // The shell, home and inbox screen share one controller, so marking read on the screen must
  // clear all three marks.
  QQuickItem* shell = w.show("Zelmor", "DesktopShell", {{"inbox", QVariant::fromValue(&w.inbox)}});
  QQuickItem* home = w.show("Zelmor", "DesktopHome", {{"inbox", QVariant::fromValue(&w.inbox)}});
  QQuickItem* screen = w.screen();
  ASSERT_TRUE(waitFor([&] { return findNamed(screen, "notification:a") != nullptr; }));
  QQuickItem* tile = findNamed(shell, "railTile:/notifications");
  EXPECT_TRUE(findNamed(tile, "unreadMark")->isVisible());
  EXPECT_TRUE(findNamed(home, "unreadMark")->isVisible());
  // The other tiles never carry the mark.
  EXPECT_FALSE(findNamed(findNamed(shell, "railTile:/servers"), "unreadMark")->isVisible());

  // Clicked near the card's corner so that the card, not something inside it, gets the click.
  w.click(findNamed(screen, "notification:a"), QPointF(8, 8));
  // Waits until the controller reports nothing unread and has finished loading before checking
  // requests.
  ASSERT_TRUE(waitFor([&] { return !w.inbox.unread() && !w.inbox.loading(); }));
  test::spin(30);
  EXPECT_EQ(w.service->count("POST", "notifications/a/read"), 1);
  EXPECT_FALSE(findNamed(findNamed(screen, "notification:a"), "unreadDot")->isVisible());
  EXPECT_FALSE(findNamed(tile, "unreadMark")->isVisible());
  EXPECT_FALSE(findNamed(home, "unreadMark")->isVisible());
  // A read notification sends nothing, now or when it was read from the start.
  const qsizetype calls = w.service->calls.size();
  w.click(findNamed(screen, "notification:a"), QPointF(8, 8));
  w.click(findNamed(screen, "notification:b"), QPointF(8, 8));
  test::spin(50);
  EXPECT_EQ(w.service->calls.size(), calls);
}

TEST(InboxScreen, FailuresOfMarkingReadShowTheGenericMessage) {
  InboxScreenWorld w;
  InboxService data;
  data.firstPage = {notification("a")};
  data.install(*w.service);
  w.service->failures["notifications/a/read"] =
      std::make_exception_ptr(ApiFailure(ApiFailureKind::network));
  w.inbox.reload();
  QQuickItem* screen = w.screen();
  ASSERT_TRUE(waitFor([&] { return findNamed(screen, "notification:a") != nullptr; }));
  QSignalSpy shown(w.graph.feedback(), &Feedback::shown);
  w.click(findNamed(screen, "notification:a"), QPointF(8, 8));
  // Either the message has already been shown or the spy waits up to five seconds for it.
  ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
  EXPECT_EQ(w.lastMessage(), tr(QStringLiteral("en"), Feedback::genericFailure()));
  // A failed mark leaves the dot in place, and the GET count of one shows that no reload follows
  // the failure.
  EXPECT_TRUE(findNamed(findNamed(screen, "notification:a"), "unreadDot")->isVisible());
  EXPECT_EQ(w.service->count("GET", "notifications"), 1);
}

TEST(InboxScreen, ActionButtonsRunTheirActionAndReportFailures) {
  InboxScreenWorld w;
  InboxService data;
  QJsonObject item = notification("a");
  // The untitled action is dropped by titledAction, leaving a single button.
  item.insert("actions", QJsonArray{QJsonObject{{"title", "Renew"}, {"type", "OPEN_RENEW"}},
                                    QJsonObject{{"type", "UNTITLED"}}});
  data.firstPage = {item};
  data.install(*w.service);
  w.inbox.reload();
  // The app's action dispatcher as the screen meets it (App.actions): records what it was asked
  // to run and finishes with a failure when told to.
  QObject* actions = w.qmlObject(
      QStringLiteral("import QtQml\nQtObject { property var ran: []; property bool fails: false\n"
                     "  signal finished(var error)\n"
                     "  function run(action) { ran = ran.concat([action]); finished(fails ? "
                     "'failure' : undefined) } }"));
  QQuickItem* screen = w.screen({{"actions", QVariant::fromValue(actions)}});
  ASSERT_TRUE(waitFor([&] { return findNamed(screen, "notificationAction") != nullptr; }));
  QList<QQuickItem*> buttons = visibleNamed(screen, "notificationAction");
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->property("text").toString(), "Renew");
  QSignalSpy shown(w.graph.feedback(), &Feedback::shown);
  w.click(buttons.front());
  // The dispatcher receives the action's type.
  EXPECT_EQ(actions->property("ran").toList(), QVariantList{QStringLiteral("OPEN_RENEW")});
  EXPECT_TRUE(shown.isEmpty());
  // The button is the action's, not the card's: the notification stays unread.
  EXPECT_EQ(w.service->count("POST", "notifications/a/read"), 0);
  // From now on the fake finishes with an error, which the screen must turn into the generic
  // message.
  actions->setProperty("fails", true);
  w.click(buttons.front());
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(w.lastMessage(), tr(QStringLiteral("en"), Feedback::genericFailure()));
}

struct ProductsScreenWorld : ScreenWorld {
  QObject* auth = nullptr;
  // Links the checkout hands to its opener; the opener reports success each time.
  QList<QUrl> opened;
  std::shared_ptr<OneShotSignal> intentGate;
  std::shared_ptr<CommerceRepository> repository =
      std::make_shared<CommerceRepository>(service, LinkPolicy(QStringLiteral("halzelmorbot"), {}),
                                           [] { return QDateTime::currentDateTimeUtc(); });
  ProductsProvider products{user.get(), repository};
  // The remote config is valid for an hour and turns on bot checkout; links are opened through the
  // recording lambda, and the clock is current UTC.
  Checkout checkout{Checkout::Dependencies{
      []() -> QCoro::Task<RemoteConfig> {
        RemoteConfig config;
        config.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        config.featureFlags[static_cast<std::size_t>(Feature::botCheckout)] = true;
        co_return config;
      },
      repository,
      [this](const QUrl& link) {
        opened.append(link);
        return true;
      },
      [] { return QDateTime::currentDateTimeUtc(); }, 20}};

  explicit ProductsScreenWorld(bool signedIn, const char* language = "en") : ScreenWorld(language) {
    // Clearing the user makes the real provider see a signed-out state, matching the auth object
    // below.
    if (!signedIn) user->set(std::nullopt);
    auth = qmlObject(QStringLiteral("import QtQml\nQtObject { property bool signedIn: %1 }")
                         .arg(signedIn ? "true" : "false"));
  }
  QQuickItem* screen() {
    // The catalogue is reloaded each time a page is shown, after any answers the test scripted.
    products.reload();
    return show("Zelmor.Purchase", "ProductsPage",
                {{"auth", QVariant::fromValue(auth)},
                 {"products", QVariant::fromValue(&products)},
                 {"checkout", QVariant::fromValue(&checkout)}});
  }
  void serveProducts(const QJsonArray& items) {
    // The items are copied into the answer, so each request gets the same list.
    service->answers["products"] = [items](const ScriptedService::Call&) {
      return QJsonObject{{"items", items}};
    };
  }
};

QJsonObject product(const QString& id, qint64 price, bool enabled, std::optional<int> days) {
  QJsonObject json{{"id", id},
                   {"title", "Plan " + id},
                   {"price_toman", price},
                   {"enabled", enabled},
                   {"billing_mode", "quota"}};
  // duration_days is present only when days are given, which is what hides the duration label.
  if (days) json.insert("duration_days", *days);
  return json;
}

TEST(ProductsPage, SignedOutOffersSignInAndAsksNothing) {
  ProductsScreenWorld w(false);
  QQuickItem* page = w.screen();
  QQuickItem* panel = findNamed(page, "signedOutPanel");
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->property("title").toString(), "A plan for you");
  QQuickItem* signIn = findNamed(panel, "statusAction");
  EXPECT_EQ(signIn->property("text").toString(), "Sign in");
  w.click(signIn);
  EXPECT_EQ(w.graph.router()->location(), "/login");
  test::spin(50);
  // screen() still calls reload; when signed out no request at all may go out.
  EXPECT_TRUE(w.service->calls.isEmpty());
}

TEST(ProductsPage, AFailedCatalogueOffersTryAgain) {
  ProductsScreenWorld w(true);
  w.service->failures["products"] =
      std::make_exception_ptr(ApiFailure(ApiFailureKind::unavailable));
  QQuickItem* page = w.screen();
  ASSERT_TRUE(waitFor([&] { return findNamed(page, "productsErrorPanel")->isVisible(); }));
  QQuickItem* panel = findNamed(page, "productsErrorPanel");
  EXPECT_EQ(panel->property("title").toString(), "Store unavailable");
  w.service->failures.clear();
  w.serveProducts({});
  w.click(findNamed(panel, "statusAction"));
  ASSERT_TRUE(waitFor([&] { return findNamed(page, "noProductsPanel")->isVisible(); }));
  EXPECT_EQ(findNamed(page, "noProductsPanel")->property("title").toString(),
            "No plans are currently available");
}

TEST(ProductsPage, PricesDurationsAndButtonsInBothLanguages) {
  const struct {
    const char* language;
    QLocale numbers;
    const char* price;
    const char* days;
    const char* button;
  } cases[] = {
      {"en", QLocale(QLocale::English, QLocale::UnitedStates), "1,250,000 toman", "30 days",
       "Continue purchase in Telegram"},
      {"fa", QLocale(QLocale::English, QLocale::UnitedStates), "1,250,000 تومان", "30 روز",
       "ادامه خرید در تلگرام"},
  };
  // Saved so the process-wide default can be restored after the cases change it.
  const QLocale before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ProductsScreenWorld w(true, c.language);
    // The process's number format, whatever the interface language.
    QLocale::setDefault(c.numbers);
    w.serveProducts({product("p1", 1250000, true, 30), product("p2", 0, false, std::nullopt)});
    QQuickItem* page = w.screen();
    ASSERT_TRUE(waitFor([&] { return findNamed(page, "product:p2") != nullptr; }));
    QQuickItem* first = findNamed(page, "product:p1");
    QQuickItem* second = findNamed(page, "product:p2");
    EXPECT_EQ(findNamed(first, "productPrice")->property("text").toString(),
              QString::fromUtf8(c.price));
    EXPECT_EQ(findNamed(first, "productDuration")->property("text").toString(),
              QString::fromUtf8(c.days));
    EXPECT_FALSE(findNamed(second, "productDuration")->isVisible());
    EXPECT_EQ(findNamed(first, "buyButton")->property("text").toString(),
              QString::fromUtf8(c.button));
    EXPECT_TRUE(findNamed(first, "buyButton")->isEnabled());
    // A product that is not for sale shows its price with a disabled button.
    EXPECT_TRUE(findNamed(second, "productPrice")->isVisible());
    // A product not on sale still shows its price, but its button is disabled.
    EXPECT_FALSE(findNamed(second, "buyButton")->isEnabled());
  }
  QLocale::setDefault(before);
}

TEST(ProductsPage, ACheckoutDisablesEveryButtonUntilItEnds) {
  ProductsScreenWorld w(true);
  w.serveProducts({product("p1", 100, true, 30), product("p3", 200, true, 30)});
  QQuickItem* page = w.screen();
  ASSERT_TRUE(waitFor([&] { return findNamed(page, "product:p3") != nullptr; }));
  QJsonObject answer{
      {"url", kBotLink},
      {"expires_at", QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODate)}};
  // The answer is captured by reference, so editing its url below changes what the next checkout
  // receives.
  w.service->answers["actions"] = [&](const ScriptedService::Call&) { return answer; };
  // The gate holds the actions answer back, so the buttons' state while a checkout is pending can
  // be checked.
  w.service->gate = OneShotSignal::make();
  QQuickItem* buy = findNamed(findNamed(page, "product:p1"), "buyButton");
  QQuickItem* other = findNamed(findNamed(page, "product:p3"), "buyButton");
  w.click(buy);
  EXPECT_EQ(buy->property("text").toString(), "Preparing…");
  EXPECT_FALSE(buy->isEnabled());
  EXPECT_FALSE(other->isEnabled());
  EXPECT_EQ(other->property("text").toString(), "Continue purchase in Telegram");
  // Releasing the gate lets the checkout finish, open the link and re-enable every button.
  w.service->gate->complete(Done{});
  ASSERT_TRUE(waitFor([&] { return buy->isEnabled(); }));
  EXPECT_EQ(w.opened, QList<QUrl>{QUrl(kBotLink)});
  EXPECT_EQ(buy->property("text").toString(), "Continue purchase in Telegram");

  // A link to someone else's bot is never opened; the screen says it could not complete.
  w.service->gate.reset();
  answer["url"] = QStringLiteral("https://t.me/otherbot?start=app_0123456789abcdefghijKLMN");
  QSignalSpy shown(w.graph.feedback(), &Feedback::shown);
  w.click(other);
  ASSERT_TRUE(waitFor([&] { return !shown.isEmpty() && other->isEnabled(); }));
  EXPECT_EQ(w.lastMessage(), tr(QStringLiteral("en"), Feedback::genericFailure()));
  // Still one: the link naming another bot was refused, and the button was enabled again.
  EXPECT_EQ(w.opened.size(), 1);
}

}  // namespace
}  // namespace zelmor
