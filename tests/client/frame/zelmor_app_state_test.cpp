/*
 * Drives ZelmorAppState through mount, ticks, lifecycle changes and the first frame. Counting
 * hooks, a manual ticker and a settable clock decide when things happen, so no real timer or event
 * loop does. The fixture's AppRefreshHooks count each invalidate and refresh call, can make the
 * refreshes throw, and hand out a link listener whose destruction can be seen. The checks cover
 * the 180-second timer, refreshes that depend on being signed in and in front, swallowed failures,
 * and resume invalidations that the injected clock rate-limits.
 */
#include "app/bootstrap/zelmor_app_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "coro_test_support.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// ManualTicker stores what start and stop were given in a Shared block that the fixture also
// holds. After the ticker has been moved into the state, the fixture can still read the interval
// and fire onTick by hand.
class ManualTicker final : public Ticker {
 public:
  struct Shared {
    std::function<void()> onTick;
    std::chrono::milliseconds interval{0};
    bool running = false;
  };
  explicit ManualTicker(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  void start(std::chrono::milliseconds interval, std::function<void()> onTick) override {
    s_->interval = interval;
    s_->onTick = std::move(onTick);
    s_->running = true;
  }
  // stop only clears the flag. onTick stays callable, which is how a tick after leaving the front
  // is simulated.
  void stop() override { s_->running = false; }

 private:
  std::shared_ptr<Shared> s_;
};

// Records what the root asked of the rest of the app.
struct Calls {
  int botInvalidations = 0;
  int botRefreshes = 0;
  int subscriptionRefreshes = 0;
  int configInvalidations = 0;
  int accountInvalidations = 0;
  int inboxInvalidations = 0;
  int appearanceRestores = 0;
  int listenersStarted = 0;
  // listenerAlive is set when a listener starts and cleared by that listener's destructor, which
  // shows whether unmount destroyed it.
  bool listenerAlive = false;
};

class AppStateFixture : public ::testing::Test {
 protected:
  Calls calls;
  // The signedIn hook reads this field on every call, so changing it between steps takes effect at
  // once.
  bool signedIn = false;
  bool failRefreshes = false;
  // The clock starts at a default time point, and tests move it forward to step past the resume
  // rate limit.
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<ManualTicker::Shared> ticker = std::make_shared<ManualTicker::Shared>();

  // Every hook captures this, so the fixture must outlive any state built from them.
  AppRefreshHooks hooks() {
    AppRefreshHooks h;
    h.signedIn = [this] { return signedIn; };
    h.invalidateBotAccounts = [this] { ++calls.botInvalidations; };
    // When failRefreshes is set, the refresh throws before co_return, so the error comes out of
    // the awaited task.
    h.refreshBotImports = [this](KeepGoing) -> QCoro::Task<> {
      ++calls.botRefreshes;
      if (failRefreshes) throw std::runtime_error("bot");
      co_return;
    };
    h.refreshSubscriptions = [this](KeepGoing) -> QCoro::Task<> {
      ++calls.subscriptionRefreshes;
      if (failRefreshes) throw std::runtime_error("subscriptions");
      co_return;
    };
    h.invalidateRemoteConfig = [this] { ++calls.configInvalidations; };
    h.invalidateAccounts = [this] { ++calls.accountInvalidations; };
    h.invalidateInbox = [this] { ++calls.inboxInvalidations; };
    h.restoreAppearance = [this] { ++calls.appearanceRestores; };
    h.startLinkListener = [this] {
      ++calls.listenersStarted;
      calls.listenerAlive = true;
      // This local QObject exists only so that its destructor clears the alive flag.
      struct Listener : QObject {
        bool* alive;
        explicit Listener(bool* a) : alive(a) {}
        ~Listener() override { *alive = false; }
      };
      // Ownership of the listener passes to the state as a unique_ptr<QObject>.
      return std::unique_ptr<QObject>(std::make_unique<Listener>(&calls.listenerAlive));
    };
    return h;
  }

  // callback decides whether mount starts the link listener at all.
  std::unique_ptr<ZelmorAppState> make(bool callback = true) {
    return std::make_unique<ZelmorAppState>(
        hooks(), callback, std::make_unique<ManualTicker>(ticker), [this] { return now; });
  }
};

TEST_F(AppStateFixture, MountStartsThe180SecondTimerAndTheLinkListener) {
  auto state = make();
  state->mount();
  EXPECT_TRUE(ticker->running);
  EXPECT_EQ(ticker->interval, 180s);
  EXPECT_EQ(calls.listenersStarted, 1);
  state->unmount();
  EXPECT_FALSE(ticker->running);
  EXPECT_FALSE(calls.listenerAlive);
}

TEST_F(AppStateFixture, WithoutCallbackNoLinksAreListenedFor) {
  auto state = make(false);
  state->mount();
  EXPECT_EQ(calls.listenersStarted, 0);
}

TEST_F(AppStateFixture, TickRefreshesUsageOnlyWhileInFront) {
  signedIn = true;
  auto state = make();
  state->mount();
  // The counts are read straight after onTick, so while signed in and in front one tick makes one
  // bot invalidation, one bot refresh and one subscription refresh before it returns. After
  // lifecycleChanged(false) a tick refreshes nothing.
  ticker->onTick();
  EXPECT_EQ(calls.botInvalidations, 1);
  EXPECT_EQ(calls.botRefreshes, 1);
  EXPECT_EQ(calls.subscriptionRefreshes, 1);
  state->lifecycleChanged(false);
  ticker->onTick();
  EXPECT_EQ(calls.subscriptionRefreshes, 1);
}

TEST_F(AppStateFixture, SignedOutRefreshSkipsBotAccounts) {
  auto state = make();
  state->mount();
  ticker->onTick();
  EXPECT_EQ(calls.botRefreshes, 0);
  EXPECT_EQ(calls.botInvalidations, 0);
  EXPECT_EQ(calls.subscriptionRefreshes, 1);
}

TEST_F(AppStateFixture, RefreshErrorsAreSwallowedAndTheNextTickTriesAgain) {
  signedIn = true;
  failRefreshes = true;
  auto state = make();
  state->mount();
  EXPECT_NO_THROW(test::run(state->usageRefresh()));
  // The bot refresh throws first, and the subscription refresh is still called. usageRefresh
  // itself does not throw.
  EXPECT_EQ(calls.subscriptionRefreshes, 1) << "a failed bot refresh does not block subscriptions";
  failRefreshes = false;
  ticker->onTick();
  EXPECT_EQ(calls.subscriptionRefreshes, 2);
}

TEST_F(AppStateFixture, FirstFrameRefreshesOnceAndRestoresAppearance) {
  auto state = make();
  state->mount();
  // The second firstFrameDrawn is ignored, so the refresh and the appearance restore each happen
  // once.
  state->firstFrameDrawn();
  state->firstFrameDrawn();
  EXPECT_EQ(calls.subscriptionRefreshes, 1);
  EXPECT_EQ(calls.appearanceRestores, 1);
}

TEST_F(AppStateFixture, TwoResumesTenSecondsApartInvalidateOnlyOnce) {
  signedIn = true;
  auto state = make();
  state->mount();
  // Each background-then-front pair counts as a resume. The first, at the starting time,
  // invalidates configuration, accounts and inbox. The second comes only 10 s later, so it
  // refreshes usage without invalidating those again.
  state->lifecycleChanged(false);
  state->lifecycleChanged(true);
  now += 10s;
  state->lifecycleChanged(false);
  state->lifecycleChanged(true);
  EXPECT_EQ(calls.subscriptionRefreshes, 2) << "both resumes refresh usage";
  EXPECT_EQ(calls.configInvalidations, 1);
  EXPECT_EQ(calls.accountInvalidations, 1);
  EXPECT_EQ(calls.inboxInvalidations, 1);
  // Two resume refreshes and their two usage refreshes invalidate the bot accounts.
  EXPECT_EQ(calls.botInvalidations, 3);
  // At 40 s after the first invalidation, a resume invalidates the configuration again.
  now += 30s;
  state->lifecycleChanged(true);
  EXPECT_EQ(calls.configInvalidations, 2) << "30 seconds later it is due again";
}

TEST_F(AppStateFixture, SignedOutResumeInvalidatesOnlyTheConfiguration) {
  auto state = make();
  state->mount();
  // While signed out, a resume invalidates only the remote configuration and leaves accounts,
  // inbox and bot accounts alone.
  state->lifecycleChanged(true);
  EXPECT_EQ(calls.configInvalidations, 1);
  EXPECT_EQ(calls.accountInvalidations, 0);
  EXPECT_EQ(calls.inboxInvalidations, 0);
  EXPECT_EQ(calls.botInvalidations, 0);
}

TEST_F(AppStateFixture, RefreshUnderWayStopsWhenTheWindowLeavesTheFront) {
  auto state = make();
  KeepGoing seen;
  AppRefreshHooks h = hooks();
  // This hook keeps the KeepGoing it was handed, so it can still be queried after the refresh has
  // finished.
  h.refreshSubscriptions = [&](KeepGoing keep) -> QCoro::Task<> {
    seen = keep;
    co_return;
  };
  // This state uses the edited hooks and starts no link listener.
  ZelmorAppState own(h, false, std::make_unique<ManualTicker>(ticker), [this] { return now; });
  own.mount();
  test::run(own.usageRefresh());
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen());
  own.lifecycleChanged(false);
  // The same KeepGoing flips to false once the window leaves the front, even though the refresh
  // that received it has already ended.
  EXPECT_FALSE(seen());
}

TEST_F(AppStateFixture, AbsentPiecesAreSkipped) {
  // Default hooks leave every function empty, so each call site must check before calling. With no
  // startLinkListener, listening() stays false even though callback is true.
  ZelmorAppState bare(AppRefreshHooks{}, true, std::make_unique<ManualTicker>(ticker),
                      [this] { return now; });
  bare.mount();
  EXPECT_NO_THROW(ticker->onTick());
  EXPECT_NO_THROW(bare.lifecycleChanged(true));
  EXPECT_NO_THROW(bare.firstFrameDrawn());
  EXPECT_FALSE(bare.listening());
}

}  // namespace
}  // namespace zelmor
