/*
 * Tests the bot screen's pairing state against the real auth controller and pending-code holder,
 * with the service and link launcher scripted by SignInWorld. Each test builds a fresh BotWorld,
 * opens the screen with open(), drives setCode, pair and openBot, then polls until busy() clears
 * before checking the outcome. The pending-code holder is shared between the world and the screen.
 * A code set before or while the screen is open moves onto the screen and is cleared from the
 * holder, while a code set after the screen is destroyed stays in the holder.
 */
#include "features/bot/presentation/bot_page_state.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "coro_test_support.hpp"
#include "signin_fixture.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// The bot screen's sign-in side over the real auth controller and pending code holder; the
// service and the link launcher are scripted.
struct BotWorld : test::SignInWorld {
  PendingPairCode pending;
  std::unique_ptr<BotPageState> bot;

  // Runs build() to completion before any screen exists, so every test starts from a built
  // controller that is not signed in.
  BotWorld() { test::run(auth.build()); }

  // Opens the screen, as the page does when it is created.
  BotPageState& open() {
    bot = std::make_unique<BotPageState>();
    bot->setAuth(&auth);
    bot->setLinks(&links);
    bot->setApiConfigured(true);
    // Attaching the holder is what takes a waiting code: TakesTheWaitingCodeWhenOpened fills the
    // holder before open() and expects it empty afterwards.
    bot->setPendingCode(&pending);
    return *bot;
  }

  void waitUntilIdle() {
    // Polls at most 100 times with 10 ms spins, about one second, well above the 30–40 ms scripted
    // delays. The assertion fails the test if the screen is still busy after that.
    for (int i = 0; i < 100 && bot->busy(); ++i) test::spin(10);
    ASSERT_FALSE(bot->busy());
  }
};

// A waiting code is moved, not copied: the screen shows it and the holder ends up empty. A second
// world with nothing waiting opens with an empty code and no card.
TEST(BotPageState, TakesTheWaitingCodeWhenOpened) {
  BotWorld w;
  w.pending.set(QStringLiteral("ABCD-EFGH-JKMN"));
  BotPageState& bot = w.open();
  EXPECT_EQ(bot.code(), QStringLiteral("ABCD-EFGH-JKMN"));
  EXPECT_TRUE(bot.codeCardShown());
  EXPECT_FALSE(w.pending.code().has_value());

  BotWorld none;
  BotPageState& plain = none.open();
  EXPECT_TRUE(plain.code().isEmpty());
  EXPECT_FALSE(plain.codeCardShown());
}

TEST(BotPageState, ACodeArrivingWhileOpenReplacesTheTypedOneAndClearsTheError) {
  BotWorld w;
  BotPageState& bot = w.open();
  // A failed attempt first, so there is an error to clear.
  w.api->failures.insert("auth/pairing/redeem", ApiFailureKind::network);
  bot.setCode(QStringLiteral("ABCD-EFGH-JKMN"));
  bot.pair();
  w.waitUntilIdle();
  ASSERT_EQ(bot.error(), QStringLiteral("PAIR_FAILED"));
  bot.setCode(QStringLiteral("typed by hand"));

  w.pending.set(QStringLiteral("WXYZ-2345-6789"));
  EXPECT_EQ(bot.code(), QStringLiteral("WXYZ-2345-6789"));
  EXPECT_TRUE(bot.error().isEmpty());
  EXPECT_TRUE(bot.codeCardShown());
  EXPECT_FALSE(w.pending.code().has_value());
}

TEST(BotPageState, ABlankCodeDoesNothing) {
  // These are the empty string, spaces only, and a tab-newline-space mix, all of which must leave
  // canPair false.
  const char* blanks[] = {"", "   ", "\t\n "};
  for (const char* blank : blanks) {
    SCOPED_TRACE(blank);
    BotWorld w;
    BotPageState& bot = w.open();
    bot.setCode(QString::fromLatin1(blank));
    EXPECT_FALSE(bot.canPair());
    bot.pair();
    EXPECT_FALSE(bot.busy());
    test::spin(10);
    // pair() on a blank code sends nothing, not even after a spin, and sets no error.
    EXPECT_TRUE(w.api->posts.isEmpty());
    EXPECT_TRUE(bot.error().isEmpty());
    EXPECT_FALSE(w.auth.signedIn());
  }
}

TEST(BotPageState, PairingSignsInOrReportsPairFailed) {
  struct Case {
    const char* name;
    const char* code;
    std::optional<ApiFailureKind> serviceFailure;
    bool signedIn;
    bool requestSent;
  };
  // The first case shows normalisation: "abcd efgh-jkmn" reaches the service as "ABCDEFGHJKMN",
  // upper-cased with the space and dash removed. The malformed code is rejected before any request
  // is posted, yet it still reports PAIR_FAILED.
  const Case cases[] = {
      {"code from the bot", "abcd efgh-jkmn", std::nullopt, true, true},
      {"service refuses the code", "ABCD-EFGH-JKMN", ApiFailureKind::unauthorized, false, true},
      {"network down", "ABCD-EFGH-JKMN", ApiFailureKind::network, false, true},
      {"malformed code", "ABCD-EFGH-JKMO", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BotWorld w;
    BotPageState& bot = w.open();
    // Counts paired signals, which are emitted only when the sign-in succeeds.
    QSignalSpy paired(&bot, &BotPageState::paired);
    if (c.serviceFailure) w.api->failures.insert("auth/pairing/redeem", *c.serviceFailure);
    bot.setCode(QString::fromLatin1(c.code));
    bot.pair();
    w.waitUntilIdle();
    EXPECT_EQ(w.auth.signedIn(), c.signedIn);
    EXPECT_EQ(w.api->posts.contains("auth/pairing/redeem"), c.requestSent);
    EXPECT_EQ(paired.isEmpty(), !c.signedIn);
    if (c.signedIn) {
      EXPECT_TRUE(bot.error().isEmpty());
      EXPECT_TRUE(bot.code().isEmpty());
      EXPECT_EQ(w.api->bodies.back().value("code").toString(), QStringLiteral("ABCDEFGHJKMN"));
    } else {
      EXPECT_EQ(bot.error(), QStringLiteral("PAIR_FAILED"));
      // The code stays for another try.
      EXPECT_EQ(bot.code(), QString::fromLatin1(c.code));
    }
  }
}

TEST(BotPageState, ASecondPairWhileBusyIsIgnored) {
  BotWorld w;
  BotPageState& bot = w.open();
  // The 40 ms delay keeps the first redeem in flight while the second pair() and openBot() are
  // tried. The exact posts list then proves neither of them sent anything.
  w.api->delay = 40ms;
  bot.setCode(QStringLiteral("ABCD-EFGH-JKMN"));
  bot.pair();
  EXPECT_TRUE(bot.busy());
  EXPECT_FALSE(bot.canPair());
  bot.pair();
  bot.openBot();
  w.waitUntilIdle();
  EXPECT_EQ(w.api->posts, QStringList{"auth/pairing/redeem"});
  EXPECT_TRUE(w.auth.signedIn());
}

// Every case posts auth/requests exactly once. A launcher with no handler and a failing service
// both end in LAUNCH_FAILED with botOpened false.
TEST(BotPageState, OpeningTheBotMarksItOpenedOrReportsLaunchFailed) {
  struct Case {
    const char* name;
    bool launcherSucceeds;
    std::optional<ApiFailureKind> serviceFailure;
    bool opened;
  };
  const Case cases[] = {
      {"opened", true, std::nullopt, true},
      {"no handler", false, std::nullopt, false},
      {"service down", true, ApiFailureKind::network, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BotWorld w;
    BotPageState& bot = w.open();
    w.launcherSucceeds = c.launcherSucceeds;
    if (c.serviceFailure) w.api->failures.insert("auth/requests", *c.serviceFailure);
    bot.openBot();
    w.waitUntilIdle();
    EXPECT_EQ(bot.botOpened(), c.opened);
    EXPECT_EQ(bot.error(), c.opened ? QString() : QStringLiteral("LAUNCH_FAILED"));
    EXPECT_EQ(w.postsTo("auth/requests"), 1);
  }
}

TEST(BotPageState, ClosingTheScreenWhilePairingLeavesTheResultToTheController) {
  BotWorld w;
  BotPageState& bot = w.open();
  w.api->delay = 30ms;
  bot.setCode(QStringLiteral("ABCD-EFGH-JKMN"));
  bot.pair();
  // Destroys the screen while the 30 ms redeem is still pending. The 100 ms spin lets the
  // controller finish the sign-in on its own.
  w.bot.reset();
  test::spin(100);
  EXPECT_TRUE(w.auth.signedIn());
  // Codes that arrive later wait for the next screen.
  w.pending.set(QStringLiteral("WXYZ-2345-6789"));
  EXPECT_EQ(w.pending.code(), QStringLiteral("WXYZ-2345-6789"));
}

}  // namespace
}  // namespace zelmor
