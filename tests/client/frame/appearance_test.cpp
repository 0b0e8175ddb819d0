/*
 * Tests the stored appearance and preference layer. AppPreferences reads and writes typed values
 * through a PreferencesStore. LocaleController and ThemeController hold the current language and
 * theme and store each selection through those preferences. restoreAppearance copies stored
 * choices into both controllers at start. The Appearance fixture keeps an INI file in a temporary
 * directory, and open() builds a fresh AppPreferences over the same file, so a check sees only
 * what reached the file. Thrown reads, malformed values and an unmounted view must all leave the
 * start values, Persian and dark.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/localization/copy.hpp"
#include "core/settings/app_preferences.hpp"
#include "core/settings/locale_controller.hpp"
#include "core/settings/restore_appearance.hpp"
#include "core/settings/settings_preferences_store.hpp"
#include "core/settings/theme_controller.hpp"

namespace zelmor {
namespace {

// Preferences in an INI file of a temporary directory; reopen() reads them as a new run would.
class Appearance : public ::testing::Test {
 protected:
  // Declared before path and prefs because members initialise in declaration order, so the
  // directory exists before the file path and the first AppPreferences are built from it.
  QTemporaryDir dir;
  QString path = dir.path() + QStringLiteral("/prefs.ini");
  std::shared_ptr<AppPreferences> prefs = open();

  std::shared_ptr<AppPreferences> open() {
    return std::make_shared<AppPreferences>(std::make_shared<SettingsPreferencesStore>(path));
  }
};

struct LocaleCase {
  const char* input;
  const char* language;  // after select; start is "fa"
  const char* stored;    // nullptr: nothing stored
};

TEST_F(Appearance, LocaleSelectAcceptsOnlyPersianAndEnglish) {
  // Only a Persian or English tag counts, whatever its case or region suffix. "en_US" and "EN"
  // store "en" and "fa-IR" stores "fa". "de", "iw" and the empty string are refused, leaving "fa"
  // and nothing stored.
  const LocaleCase cases[] = {
      {"de", "fa", nullptr}, {"en", "en", "en"}, {"fa", "fa", "fa"},    {"en_US", "en", "en"},
      {"fa-IR", "fa", "fa"}, {"EN", "en", "en"}, {"iw", "fa", nullptr}, {"", "fa", nullptr},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory and store, so a locale stored by an earlier case cannot
    // make a later "nothing stored" check fail.
    QTemporaryDir own;
    auto store = std::make_shared<AppPreferences>(
        std::make_shared<SettingsPreferencesStore>(own.path() + QStringLiteral("/p.ini")));
    LocaleController locale(store);
    locale.select(QString::fromLatin1(c.input));
    EXPECT_EQ(locale.language(), QString::fromLatin1(c.language)) << c.input;
    if (c.stored) {
      EXPECT_EQ(store->locale(), QString::fromLatin1(c.stored)) << c.input;
    } else {
      EXPECT_EQ(store->locale(), std::nullopt) << c.input;
    }
  }
}

TEST_F(Appearance, ThemeSelectStoresWhetherDark) {
  // Only Dark stores true. System is stored as not dark, the same as Light.
  const struct {
    ThemeController::Mode mode;
    bool stored;
  } cases[] = {{ThemeController::Mode::Light, false},
               {ThemeController::Mode::Dark, true},
               {ThemeController::Mode::System, false}};
  for (const auto& c : cases) {
    // A new controller per case over the shared prefs. open() rereads the file, so the flag is
    // checked as stored, not as the controller holds it.
    ThemeController theme(prefs);
    theme.select(c.mode);
    EXPECT_EQ(theme.mode(), c.mode);
    EXPECT_EQ(open()->darkTheme(), c.stored);
  }
}

TEST_F(Appearance, WindowGeometryRoundTripsAndRefusesMalformedValues) {
  EXPECT_EQ(prefs->windowGeometry(), std::nullopt);
  // A negative x is accepted, so a window lying partly past the left screen edge round-trips.
  ASSERT_TRUE(prefs->setWindowGeometry(QRect(-40, 30, 1280, 820)));
  EXPECT_EQ(open()->windowGeometry(), QRect(-40, 30, 1280, 820));
  SettingsPreferencesStore store(path);
  // Each malformed text is written raw under the geometry key and must read back as absent. The
  // cases are too few fields, non-numbers, a zero field, a negative field and an oversized field.
  for (const char* malformed :
       {"1,2,3", "a,b,c,d", "0,0,0,600", "0,0,900,-5", "0,0,99999999,600"}) {
    SCOPED_TRACE(malformed);
    ASSERT_TRUE(
        store.setText(QStringLiteral("zelmor.window_geometry"), QString::fromLatin1(malformed)));
    EXPECT_EQ(open()->windowGeometry(), std::nullopt);
  }
}

TEST_F(Appearance, NothingSavedEndsDarkAndPersian) {
  LocaleController locale(prefs);
  ThemeController theme(prefs);
  // The last argument tells restoreAppearance whether the view is mounted. It is true here, so
  // restore runs, and with nothing saved both controllers end dark and Persian.
  restoreAppearance(*prefs, locale, theme, [] { return true; });
  EXPECT_EQ(locale.language(), QStringLiteral("fa"));
  EXPECT_EQ(theme.mode(), ThemeController::Mode::Dark);
  EXPECT_TRUE(theme.dark());
}

TEST_F(Appearance, SavedChoicesAreRestoredOnTheNextRun) {
  {
    // The inner scope ends the first run's controllers before a new AppPreferences reads the same
    // file.
    LocaleController locale(prefs);
    ThemeController theme(prefs);
    locale.select(QStringLiteral("en"));
    // The system mode is saved as "not dark", so the next start is light.
    theme.select(ThemeController::Mode::System);
  }
  auto next = open();
  LocaleController locale(next);
  ThemeController theme(next);
  restoreAppearance(*next, locale, theme, [] { return true; });
  EXPECT_EQ(locale.language(), QStringLiteral("en"));
  EXPECT_EQ(theme.mode(), ThemeController::Mode::Light);
}

TEST_F(Appearance, UnmountedViewRestoresNothing) {
  prefs->setLocale(QStringLiteral("en"));
  prefs->setDarkTheme(false);
  LocaleController locale(prefs);
  ThemeController theme(prefs);
  // With the mounted check returning false, the stored English and light choices are ignored and
  // the start values stay.
  restoreAppearance(*prefs, locale, theme, [] { return false; });
  EXPECT_EQ(locale.language(), QStringLiteral("fa"));
  EXPECT_EQ(theme.mode(), ThemeController::Mode::Dark);
}

// A store that fails every read: the start values stay.
class BrokenStore final : public PreferencesStore {
 public:
  // Every read throws and every write reports failure.
  std::optional<bool> boolValue(const QString&) const override { throw std::runtime_error("x"); }
  std::optional<QString> text(const QString&) const override { throw std::runtime_error("x"); }
  std::optional<QStringList> list(const QString&) const override { throw std::runtime_error("x"); }
  bool setBool(const QString&, bool) override { return false; }
  bool setText(const QString&, const QString&) override { return false; }
  bool setList(const QString&, const QStringList&) override { return false; }
  bool remove(const QString&) override { return false; }
};

TEST(AppearanceStoreErrors, ReadFailureKeepsStartValuesAndWriteFailureIsIgnored) {
  auto prefs = std::make_shared<AppPreferences>(std::make_shared<BrokenStore>());
  LocaleController locale(prefs);
  ThemeController theme(prefs);
  // restoreAppearance must absorb the read failures rather than let them escape.
  EXPECT_NO_THROW(restoreAppearance(*prefs, locale, theme, [] { return true; }));
  EXPECT_EQ(locale.language(), QStringLiteral("fa"));
  EXPECT_TRUE(theme.dark());
  // select still returns true and switches the language although the store's write fails, so a
  // failed write only loses the stored choice.
  EXPECT_TRUE(locale.select(QStringLiteral("en")));
  EXPECT_EQ(locale.language(), QStringLiteral("en"));
}

TEST_F(Appearance, FavouritesAreKeptPerScope) {
  // Favourites are keyed by scope. A scope never written, like user-8, reads as an empty set.
  prefs->setFavorites(QStringLiteral("local"), {QStringLiteral("s1"), QStringLiteral("s2")});
  prefs->setFavorites(QStringLiteral("user-7"), {QStringLiteral("s3")});
  auto next = open();
  EXPECT_EQ(next->favorites(QStringLiteral("local")),
            (QSet<QString>{QStringLiteral("s1"), QStringLiteral("s2")}));
  EXPECT_EQ(next->favorites(QStringLiteral("user-7")), (QSet<QString>{QStringLiteral("s3")}));
  EXPECT_TRUE(next->favorites(QStringLiteral("user-8")).isEmpty());
}

TEST_F(Appearance, DefaultsWhenAbsentAndPersistedValues) {
  EXPECT_TRUE(prefs->autoReconnect());
  EXPECT_TRUE(prefs->darkTheme());
  prefs->setAutoReconnect(false);
  EXPECT_FALSE(open()->autoReconnect());
  // A value of another type under the key reads as absent.
  prefs->store().setText(QString::fromLatin1(AppPreferences::kDarkThemeKey), QStringLiteral("no"));
  // Text under the dark-theme key makes the boolean read absent, so darkTheme falls back to its
  // default, true.
  EXPECT_TRUE(open()->darkTheme());
}

TEST(Copy, PicksTheMemberForTheLanguage) {
  const QString fa = QStringLiteral("خانه");
  const QString en = QStringLiteral("Home");
  // expected refers to the two local strings, which outlive the loop. "fa" and "fa_IR" pick the
  // Persian text, while "en", "de" and the empty string pick the English one.
  const struct {
    const char* language;
    const QString& expected;
  } cases[] = {{"fa", fa}, {"fa_IR", fa}, {"en", en}, {"de", en}, {"", en}};
  for (const auto& c : cases) {
    EXPECT_EQ(tr(QString::fromLatin1(c.language), fa, en), c.expected) << c.language;
  }
}

}  // namespace
}  // namespace zelmor
