// The two connection settings a user keeps between starts: the favourite servers (per signed-in
// user, "local" while nobody is) and auto-reconnect. Both over the real INI preferences file,
// so a round trip is a new holder reading what the last one wrote.

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/connection/auto_reconnect_controller.hpp"
#include "coro_test_support.hpp"
#include "features/servers/domain/favorites_controller.hpp"
#include "signin_fixture.hpp"

namespace zelmor {
namespace {

struct SettingsFile {
  QTemporaryDir dir;
  QString path() const { return dir.path() + QStringLiteral("/preferences.ini"); }
  std::shared_ptr<AppPreferences> open() const {
    return std::make_shared<AppPreferences>(std::make_shared<SettingsPreferencesStore>(path()));
  }
  // Writes the file by hand, as another version of the app or a damaged disk might have left it.
  void write(const QByteArray& body) const {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + body + "\n");
  }
};

TEST(AutoReconnectSetting, IsOnUntilSwitchedOffAndAStartAfterReadsTheSwitch) {
  SettingsFile file;
  {
    AutoReconnectController setting(file.open());
    EXPECT_TRUE(setting.value());
    QSignalSpy changed(&setting, &AutoReconnectController::changed);
    setting.set(false);
    setting.set(false);  // no change, no signal
    EXPECT_FALSE(setting.value());
    EXPECT_EQ(changed.count(), 1);
  }
  AutoReconnectController next(file.open());
  EXPECT_FALSE(next.value());
  next.set(true);
  EXPECT_TRUE(AutoReconnectController(file.open()).value());
}

TEST(AutoReconnectSetting, AnUnreadableStoredValueIsTheDefaultAndIsReplacedOnTheNextSwitch) {
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"a word", "zelmor.auto_reconnect=maybe"},
      {"a number", "zelmor.auto_reconnect=0"},
      {"upper case", "zelmor.auto_reconnect=FALSE"},
      {"a list", "zelmor.auto_reconnect=false, true"},
      {"bytes", "zelmor.auto_reconnect=@ByteArray(false)"},
      {"empty", "zelmor.auto_reconnect="},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    SettingsFile file;
    file.write(body);
    AutoReconnectController setting(file.open());
    EXPECT_TRUE(setting.value());
    setting.set(false);
    EXPECT_FALSE(AutoReconnectController(file.open()).value());
  }
}

// The real auth controller over the scripted service of the sign-in tests: signed out at first,
// user "u1" after pairing.
struct FavoritesWorld : test::SignInWorld {
  SettingsFile file;
  FavoritesWorld() { test::run(auth.build()); }
  void signIn() {
    test::run(auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
    ASSERT_TRUE(auth.signedIn());
  }
};

TEST(Favorites, ToggleAddsAndRemovesAndTheNextStartReadsTheSameSet) {
  FavoritesWorld world;
  {
    FavoritesController favorites(world.file.open(), &world.auth);
    ASSERT_TRUE(favorites.value().has_value());
    EXPECT_EQ(favorites.scope(), QStringLiteral("local"));
    QSignalSpy changed(&favorites, &FavoritesController::changed);
    favorites.toggle(QStringLiteral("node_b"));
    favorites.toggle(QStringLiteral("node_a"));
    favorites.toggle(QStringLiteral("node_c"));
    favorites.toggle(QStringLiteral("node_b"));
    EXPECT_EQ(changed.count(), 4);
    EXPECT_TRUE(favorites.contains(QStringLiteral("node_a")));
    EXPECT_FALSE(favorites.contains(QStringLiteral("node_b")));
  }
  FavoritesController next(world.file.open(), &world.auth);
  EXPECT_EQ(next.idList(), (QStringList{"node_a", "node_c"}));
}

TEST(Favorites, EachUserHasTheirOwnAndSignedOutFavoritesStayLocal) {
  FavoritesWorld world;
  FavoritesController favorites(world.file.open(), &world.auth);
  favorites.toggle(QStringLiteral("local_node"));
  QSignalSpy changed(&favorites, &FavoritesController::changed);
  world.signIn();
  EXPECT_EQ(favorites.scope(), QStringLiteral("u1"));
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(favorites.idList(), QStringList{});
  favorites.toggle(QStringLiteral("user_node"));
  EXPECT_EQ(world.file.open()->favorites(QStringLiteral("u1")), QSet<QString>{"user_node"});
  EXPECT_EQ(world.file.open()->favorites(QStringLiteral("local")), QSet<QString>{"local_node"});
}

TEST(Favorites, AnUnreadableStoredListIsEmptyAndTheNextToggleWritesAProperOne) {
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"bytes", "zelmor.local.favorites=@ByteArray(node_a)"},
      {"a rectangle", "zelmor.local.favorites=@Rect(1 2 3 4)"},
      {"invalid", "zelmor.local.favorites=@Invalid()"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    FavoritesWorld world;
    world.file.write(body);
    FavoritesController favorites(world.file.open(), &world.auth);
    ASSERT_TRUE(favorites.value().has_value());
    EXPECT_EQ(favorites.idList(), QStringList{});
    favorites.toggle(QStringLiteral("node_z"));
    EXPECT_EQ(FavoritesController(world.file.open(), &world.auth).idList(), QStringList{"node_z"});
  }
  // One id stored as plain text (how an INI file keeps a one-element list) is that id.
  FavoritesWorld world;
  world.file.write("zelmor.local.favorites=node_a");
  EXPECT_EQ(FavoritesController(world.file.open(), &world.auth).idList(), QStringList{"node_a"});
}

}  // namespace
}  // namespace zelmor
