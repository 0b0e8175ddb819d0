/*
 * Starts the whole ZelmorApp with its stores in a temporary directory and a loopback environment,
 * then inspects its QML window. An invalid environment must show only a failure line, with no
 * graph or state. A normal start lands on home, Persian and right-to-left, and switches to English
 * live. Saved appearance is applied only after the first frame. Qt's own translations follow the
 * selected language.
 */
#include "app/zelmor_app.hpp"

#include <QCoreApplication>
#include <QLocale>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "coro_test_support.hpp"
#include "test_platform.hpp"

namespace zelmor {
namespace {

// These loopback defines keep every request the app makes on this machine.
EnvironmentDefines loopbackBuild() {
  return testEnvironmentDefines();
}

// Searches the visual tree (pages created by the stack are not QObject children of the window).
QQuickItem* findNamed(QQuickItem* root, const char* name) {
  // The search is depth-first, in child order, and returns the first item with that objectName.
  if (root->objectName() == QLatin1String(name)) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

TEST(ZelmorApp, InvalidEnvironmentShowsOnlyTheFailureLine) {
  QTemporaryDir dir;
  ZelmorApp app(testPlatform(dir.path()));
  auto defines = loopbackBuild();
  // A renamed environment fails to parse. start still returns true, but the app shows the failure
  // screen instead of building a graph or state.
  defines.name = QStringLiteral("standalone");
  ASSERT_TRUE(app.start(defines));
  EXPECT_TRUE(app.showsFailureScreen());
  EXPECT_EQ(app.graph(), nullptr);
  EXPECT_EQ(app.state(), nullptr);
  QQuickWindow* window = app.window();
  ASSERT_NE(window, nullptr);
  bool found = false;
  // Only the direct children of the content item are scanned, since the Persian failure line is
  // expected at that level.
  for (QQuickItem* item : window->contentItem()->childItems()) {
    found =
        found || item->property("text").toString() == QStringLiteral("تنظیمات برنامه معتبر نیست.");
  }
  EXPECT_TRUE(found);
}

TEST(ZelmorApp, StartsAtHomeRightToLeftAndSwitchesLanguageLive) {
  QTemporaryDir dir;
  ZelmorApp app(testPlatform(dir.path()));
  ASSERT_TRUE(app.start(loopbackBuild()));
  QQuickWindow* window = app.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), QStringLiteral("Zelmor"));
  EXPECT_TRUE(app.state()->mounted());
  // Spinning the loop for 100 ms lets the QML pages load before they are searched.
  test::spin(100);

  // The home without an account: its card says "Add account" in the interface language.
  auto* title = findNamed(window->contentItem(), "accountTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("افزودن اکانت"));
  // Persian: mirrored, text inside the usage card runs from the right edge.
  auto* usage = findNamed(window->contentItem(), "usageEmpty");
  ASSERT_NE(usage, nullptr);
  // The Persian layout is mirrored, so the text's effective alignment is right.
  EXPECT_EQ(usage->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));

  // Selecting "en" changes both the text and the mirroring in the pages already shown, without a
  // restart.
  app.graph()->localeController()->select(QStringLiteral("en"));
  test::spin(50);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Add account"));
  EXPECT_EQ(usage->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
}

TEST(ZelmorApp, SavedAppearanceIsAppliedAfterTheFirstFrame) {
  QTemporaryDir dir;
  {
    // A first AppGraph in its own scope saves English and Light mode into the same directory, and
    // it is destroyed before the app starts.
    AppGraph previous(testEnvironment(), testPlatform(dir.path()));
    previous.localeController()->select(QStringLiteral("en"));
    previous.themeController()->select(ThemeController::Mode::Light);
  }
  ZelmorApp app(testPlatform(dir.path()));
  ASSERT_TRUE(app.start(loopbackBuild()));
  // Start values until the first frame.
  EXPECT_TRUE(app.graph()->localeController()->persian());
  app.window()->show();
  QElapsedTimer clock;
  clock.start();
  while (app.graph()->localeController()->persian() && clock.elapsed() < 5000) test::spin(20);
  EXPECT_EQ(app.graph()->localeController()->language(), QStringLiteral("en"));
  EXPECT_FALSE(app.graph()->themeController()->dark());
}

TEST(ToolkitTranslations, PersianLoadsQtsOwnCataloguesAndEnglishDropsThem) {
  QTemporaryDir dir;
  AppGraph graph(testEnvironment(), testPlatform(dir.path()));
  LocaleController& locale = *graph.localeController();
  // While the interface is Persian, two Qt catalogues are installed and the default QLocale is
  // Persian. Selecting English removes both and switches QLocale to English.
  ToolkitTranslations translations(locale, nullptr);
  // A text of Qt's own dialogs, in Persian while the interface is Persian.
  const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  EXPECT_EQ(translations.installedCount(), 2);
  EXPECT_NE(cancel, QStringLiteral("Cancel"));
  EXPECT_EQ(QLocale().language(), QLocale::Persian);
  locale.select(QStringLiteral("en"));
  EXPECT_EQ(translations.installedCount(), 0);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  EXPECT_EQ(QLocale().language(), QLocale::English);
}

}  // namespace
}  // namespace zelmor
