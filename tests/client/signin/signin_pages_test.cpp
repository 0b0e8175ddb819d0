#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "core/actions/deep_link_handler.hpp"
#include "core/localization/copy.hpp"
#include "core/storage/secret_backend.hpp"
#include "coro_test_support.hpp"
#include "features/auth/presentation/login_state.hpp"
#include "signin_fixture.hpp"
#include "test_platform.hpp"

namespace zelmor {
namespace {

// A graph whose service lives on this machine. Nothing here signs in, so it is never asked.
AppEnvironment loopbackEnvironment() {
  return AppEnvironment::parse(EnvironmentDefines{
      QStringLiteral("development"), QStringLiteral("https://localhost/api/app/v1/"),
      QStringLiteral("https://localhost/auth/callback"), QStringLiteral("halzelmorbot"),
      QStringLiteral("localhost,t.me")});
}

// Inline QML is given an address beside the module's own files, where the pages resolve as they
// do for the shell.
const QUrl kBesideThePages(QStringLiteral("qrc:/qt/qml/Zelmor/signin_test_window.qml"));

QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

void collectNamed(QQuickItem* root, const QString& name, QList<QQuickItem*>& found) {
  if (root->objectName() == name) found.append(root);
  for (QQuickItem* child : root->childItems()) collectNamed(child, name, found);
}

// One page of the app in a window, with the real graph behind it.
struct PageWindow {
  QTemporaryDir dir;
  AppGraph graph;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;

  // `platform` replaces pieces of the test platform (over `dir`) before the graph is built.
  PageWindow(const char* page, const QString& language,
             const std::function<void(AppPlatform&)>& platform = {})
      : graph(loopbackEnvironment(), [&] {
          AppPlatform p = testPlatform(dir.path());
          if (platform) platform(p);
          return p;
        }()) {
    // The modules are linked in and found under their resource root, as the shell finds them.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    graph.install(engine);
    engine.setUiLanguage(language);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport QtQuick.Window\nimport Zelmor.Core\n"
                                     "import Zelmor.Auth\nimport Zelmor.Bot\n"
                                     "Window { width: 900; height: 800; visible: true\n"
                                     "  %1 { anchors.fill: parent } }")
                          .arg(QLatin1String(page))
                          .toUtf8(),
                      kBesideThePages);
    root.reset(component.create());
    if (!root) ADD_FAILURE() << component.errorString().toStdString();
    test::spin(50);
  }

  QQuickItem* content() const { return qobject_cast<QQuickWindow*>(root.get())->contentItem(); }
  QQuickItem* named(const char* name) const {
    return findNamed(content(), QString::fromLatin1(name));
  }
};

TEST(SignInPages, LoginStepsUsePersianDigitsInBothLanguages) {
  struct Case {
    const char* language;
    const char* title;
    const char* firstStep;
  };
  const Case cases[] = {
      {"en", "Welcome to Zelmor", "Open the Zelmor bot"},
      {"fa", "به زلمور خوش آمدید", "ربات زلمور را باز کنید"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    PageWindow w("LoginPage", QString::fromLatin1(c.language));
    ASSERT_TRUE(w.root);
    ASSERT_NE(w.named("loginTitle"), nullptr);
    EXPECT_EQ(w.named("loginTitle")->property("text").toString(), QString::fromUtf8(c.title));
    QList<QQuickItem*> numbers;
    collectNamed(w.content(), QStringLiteral("stepNumber"), numbers);
    QStringList digits;
    for (QQuickItem* item : numbers) digits.append(item->property("text").toString());
    EXPECT_EQ(digits, (QStringList{QStringLiteral("۱"), QStringLiteral("۲"), QStringLiteral("۳")}));
    QList<QQuickItem*> steps;
    collectNamed(w.content(), QStringLiteral("stepText"), steps);
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.front()->property("text").toString(), QString::fromUtf8(c.firstStep));
    // A fresh screen: the button works, no hint, no error line.
    EXPECT_TRUE(w.named("continueInTelegram")->isEnabled());
    EXPECT_FALSE(w.named("launchedHint")->isVisible());
    EXPECT_FALSE(w.named("signInError")->isVisible());
  }
}

// The platform's secure store is down: every read and write fails.
class BrokenSecretBackend : public SecretBackend {
 public:
  QCoro::Task<std::optional<QByteArray>> read(QString) override {
    throw SecretStoreError("Secure store read failed");
  }
  QCoro::Task<> write(QString, QByteArray) override {
    throw SecretStoreError("Secure store write failed");
  }
  QCoro::Task<> remove(QString) override { throw SecretStoreError("Secure store remove failed"); }
};

// A sign-in that fails in the secure store (reading the installation id) ends like any other
// failure: the spinner stops and the message bar says so.
TEST(SignInPages, LoginFailureInTheSecureStoreEndsInAMessage) {
  PageWindow w("LoginPage", QStringLiteral("en"), [](AppPlatform& p) {
    p.secretBackend = [] { return std::make_shared<BrokenSecretBackend>(); };
  });
  ASSERT_TRUE(w.root);
  QSignalSpy shown(w.graph.feedback(), &Feedback::shown);
  QQuickItem* button = w.named("continueInTelegram");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
  // A store that fails at once fails the whole flow within the click.
  ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
  EXPECT_EQ(shown.size(), 1);
  EXPECT_EQ(w.graph.feedback()->message(),
            tr(w.graph.localeController()->language(), Feedback::genericFailure()));
  EXPECT_FALSE(w.graph.feedback()->success());
  test::spin(20);
  EXPECT_FALSE(w.named("loginSpinner")->isVisible());
  EXPECT_TRUE(button->isEnabled());
}

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) test::spin(10);
  return condition();
}

// The login screen in a window, its sign-in over a scripted service: the press opens the bot
// link and shows the hint; a failed exchange shows the error line and frees the button; the
// exchange that succeeds takes the screen home once.
TEST(SignInPages, LoginPageShowsItsStatesAndGoesHomeOnceSignedIn) {
  using namespace std::chrono_literals;
  PageWindow w("LoginPage", QStringLiteral("en"));
  ASSERT_TRUE(w.root);
  auto* login = w.root->findChild<LoginState*>();
  ASSERT_NE(login, nullptr);
  test::SignInWorld world;
  test::run(world.auth.build());
  login->setAuth(&world.auth);
  login->setLinks(&world.links);
  w.graph.router()->push(QStringLiteral("/login"));
  QSignalSpy navigations(w.graph.router(), &Navigation::navigated);
  QQuickItem* button = w.named("continueInTelegram");
  QQuickItem* spinner = w.named("loginSpinner");
  QQuickItem* hint = w.named("launchedHint");
  QQuickItem* error = w.named("signInError");

  world.api->delay = 40ms;
  ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
  test::spin(5);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(spinner->isVisible());
  ASSERT_TRUE(waitFor([&] { return hint->isVisible(); }));
  EXPECT_EQ(world.opened.size(), 1);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(spinner->isVisible());

  // The bot sends the user back, and the exchange fails.
  world.api->failures.insert("auth/pairing/redeem", ApiFailureKind::unauthorized);
  test::run(world.auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
  test::spin(10);
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(w.graph.router()->location(), QStringLiteral("/login"));

  // A new attempt: busy while it completes, then home once.
  world.api->failures.clear();
  auto pairing = world.auth.pair(QStringLiteral("ABCD-EFGH-JKMN"));
  test::spin(5);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(button->isEnabled());
  test::run(std::move(pairing));
  EXPECT_EQ(w.graph.router()->location(), QStringLiteral("/"));
  EXPECT_EQ(navigations.size(), 1);
  test::run(world.auth.build());
  EXPECT_EQ(navigations.size(), 1);
}

TEST(BotPage, ShowsAPairingCodeThatArrivesBeforeOrWhileItIsOpen) {
  PageWindow holder("Item", QStringLiteral("en"));
  PageWindow* w = &holder;
  // The code arrives by link first; the screen opens afterwards.
  w->graph.pendingPairCode()->set(QStringLiteral("ABCD-EFGH-JKMN"));
  QQmlComponent component(&w->engine);
  component.setData("import QtQuick\nimport Zelmor.Bot\nBotPage { width: 900; height: 800 }",
                    kBesideThePages);
  std::unique_ptr<QObject> page(component.create());
  ASSERT_TRUE(page) << component.errorString().toStdString();
  auto* item = qobject_cast<QQuickItem*>(page.get());
  item->setParentItem(w->content());
  test::spin(50);

  QQuickItem* field = findNamed(item, QStringLiteral("codeField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD-EFGH-JKMN"));
  EXPECT_TRUE(findNamed(item, QStringLiteral("codeCard"))->isVisible());
  EXPECT_FALSE(w->graph.pendingPairCode()->code().has_value());

  w->graph.pendingPairCode()->set(QStringLiteral("WXYZ-2345-6789"));
  test::spin(20);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("WXYZ-2345-6789"));
  EXPECT_EQ(findNamed(item, QStringLiteral("pageTitle"))->property("text").toString(),
            QStringLiteral("HalZelmor accounts"));
}

TEST(BotPage, PairingLinksReachTheOpenScreenWithoutRebuildingIt) {
  PageWindow w("BotPage", QStringLiteral("en"));
  ASSERT_TRUE(w.root);
  QSignalSpy navigations(w.graph.router(), &Navigation::navigated);
  std::unique_ptr<QObject> listener = w.graph.refreshHooks().startLinkListener();
  auto* links = qobject_cast<DeepLinkHandler*>(listener.get());
  ASSERT_NE(links, nullptr);

  // From elsewhere in the app, a pairing link opens the bot screen.
  test::run(
      links->handleLink(QUrl(QStringLiteral("zelmor://auth/callback?pair_code=ABCD-EFGH-JKMN"))));
  EXPECT_EQ(w.graph.router()->location(), QStringLiteral("/bot"));
  EXPECT_EQ(navigations.size(), 1);
  // The window here holds a bot screen already, which took the code.
  QQuickItem* field = w.named("codeField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("ABCD-EFGH-JKMN"));

  // With the bot screen open, the next link fills the same screen instead of replacing it.
  test::run(
      links->handleLink(QUrl(QStringLiteral("zelmor://auth/callback?pair_code=WXYZ-2345-6789"))));
  test::spin(20);
  EXPECT_EQ(navigations.size(), 1);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("WXYZ-2345-6789"));
  EXPECT_FALSE(w.graph.pendingPairCode()->code().has_value());
}

}  // namespace
}  // namespace zelmor
