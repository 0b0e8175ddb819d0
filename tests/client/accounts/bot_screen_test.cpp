// The bot screen's account list and linking, and the welcome and new-account prompts: their
// states over the real sign-in controller, the real bot-linked repository and the real
// preferences file, with the service and the subscription servers played by fakes.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/api/api_failure.hpp"
#include "core/api/failure_message.hpp"
#include "core/subscriptions/local_subscription.hpp"
#include "coro_test_support.hpp"
#include "features/bot/presentation/account_prompts_state.hpp"
#include "features/bot/presentation/bot_page_state.hpp"
#include "signin_fixture.hpp"
#include "tests/client/accounts/state_fakes.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

// Active, quota-billed and connectable unless another status is given. The title "Plan " plus the
// id is what the prompt test expects to see announced.
Account serviceAccountRecord(const QString& id, const QString& status = QStringLiteral("active")) {
  Account account;
  account.id = id;
  account.title = QStringLiteral("Plan ") + id;
  account.status = status;
  account.billingMode = BillingMode::quota;
  account.canConnect = true;
  return account;
}

// A signed-in user ("u1", by pairing) whose service accounts the test sets, linking through the
// real repository against a fake service that refuses the ids in `refuse`.
struct BotScreenWorld : test::SignInWorld {
  // The service whose answer the constructor scripts. The gate is set only where a test must hold
  // the answer back.
  std::shared_ptr<test::FakeApi> service = std::make_shared<test::FakeApi>();
  std::shared_ptr<test::FakeSubscriptionHttp> http = std::make_shared<test::FakeSubscriptionHttp>();
  // The real repository over the fake service, the sign-in world's secrets and the fake HTTP, with
  // the real clock.
  std::shared_ptr<BotSubscriptionRepository> botRepository =
      std::make_shared<BotSubscriptionRepository>(service, secrets, http,
                                                  [] { return QDateTime::currentDateTimeUtc(); });
  // Built in the constructor after signing in, because they read the auth controller and the
  // repository.
  std::unique_ptr<BotImports> imports;
  std::unique_ptr<LinkedAccountIds> linked;
  test::TestHolder<QList<Account>> accounts;
  // Account ids the fake service answers with notFound. Tests clear it between link attempts.
  QStringList refuse;
  std::unique_ptr<BotPageState> page;

  BotScreenWorld() {
    test::run(auth.build());
    test::run(auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
    // Each request takes the account id from the second '/'-separated field of the path and
    // answers it with a prepared source, unless that id is refused.
    service->answer = [this](const QString& path, const std::optional<ApiQuery>&) {
      const QString id = path.section(u'/', 1, 1);
      if (refuse.contains(id)) throw ApiFailure(ApiFailureKind::notFound);
      return test::sourceFor(id);
    };
    imports = std::make_unique<BotImports>(
        &auth, botRepository,
        BotImports::Hooks{[] { return std::nullopt; }, []() -> QCoro::Task<> { co_return; }});
    // Both holders are reloaded, then spin(50) lets the work they queue run before a test opens
    // the page.
    imports->reload();
    linked = std::make_unique<LinkedAccountIds>(imports.get());
    linked->reload();
    test::spin(50);
  }

  // Each call replaces the page with a fresh one wired to this world. Resetting page destroys it
  // while work may still be running.
  BotPageState& open() {
    page = std::make_unique<BotPageState>();
    page->setAuth(&auth);
    page->setLinks(&links);
    page->setApiConfigured(true);
    page->setAccounts(&accounts);
    page->setLinkedIds(linked.get());
    page->setImports(imports.get());
    return *page;
  }

  QStringList checkedIds() const {
    QStringList ids;
    for (const QVariant& row : page->rows()) {
      if (row.toMap().value("checked").toBool()) ids.append(row.toMap().value("id").toString());
    }
    return ids;
  }

  void waitUntilIdle() {
    // Polls in 10-step spins, at most 300 times, while the page is busy. It fails if the page is
    // still busy, then spins once more so signals queued at the end are delivered.
    for (int i = 0; i < 300 && page->busy(); ++i) test::spin(10);
    ASSERT_FALSE(page->busy());
    test::spin(30);
  }
};

TEST(BotScreen, OffersActiveAccountsPreCheckedOnceAndUncheckingSticks) {
  BotScreenWorld w;
  ASSERT_TRUE(w.auth.signedIn());
  BotPageState& page = w.open();
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_b", "expired"),
                  serviceAccountRecord("acc_c")});
  // The expired acc_b is not offered, leaving two rows. Each active row is pre-checked the first
  // time it is offered.
  EXPECT_EQ(page.rows().size(), 2);
  EXPECT_EQ(w.checkedIds(), (QStringList{"acc_a", "acc_c"}));
  page.setChecked(QStringLiteral("acc_a"), false);
  EXPECT_EQ(page.selection(), (QStringList{"acc_c"}));
  // The list delivered again: acc_a was offered once already and stays unchecked; a new one is
  // pre-checked.
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_c"),
                  serviceAccountRecord("acc_d")});
  EXPECT_EQ(page.selection(), (QStringList{"acc_c", "acc_d"}));
  EXPECT_EQ(page.selectionCount(), 2);
  // Unknown ids change nothing.
  page.setChecked(QStringLiteral("acc_x"), true);
  EXPECT_EQ(page.selectionCount(), 2);
}

// Refusing acc_b makes its link throw notFound. The page reports LINK_FAILED, does not emit
// linked, and keeps only the failed id selected. The summary is the Persian count line followed by
// the message for that failure.
TEST(BotScreen, LinkingThreeWithOneFailureKeepsTheFailedOneAndSummarisesInPersian) {
  BotScreenWorld w;
  BotPageState& page = w.open();
  QSignalSpy linked(&page, &BotPageState::linked);
  w.refuse = {QStringLiteral("acc_b")};
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_b"),
                  serviceAccountRecord("acc_c")});
  ASSERT_EQ(page.selectionCount(), 3);
  page.link();
  w.waitUntilIdle();
  EXPECT_EQ(linked.size(), 0);
  EXPECT_EQ(page.error(), QStringLiteral("LINK_FAILED"));
  const QString failure =
      failureMessage(std::make_exception_ptr(ApiFailure(ApiFailureKind::notFound)));
  EXPECT_EQ(page.linkSummaryText(), QStringLiteral("2 اکانت اضافه شد؛ 1 مورد ناموفق.\n") + failure);
  EXPECT_EQ(page.selection(), (QStringList{"acc_b"}));
  // The two linked ones show as linked, checked and fixed.
  for (const QVariant& row : page.rows()) {
    const QVariantMap map = row.toMap();
    const bool isLinked = map.value("id").toString() != u"acc_b";
    EXPECT_EQ(map.value("linked").toBool(), isLinked) << map.value("id").toString().toStdString();
    EXPECT_TRUE(map.value("checked").toBool());
  }
  // Rows already linked stay fixed, so unchecking acc_a leaves the selection unchanged.
  page.setChecked(QStringLiteral("acc_a"), false);
  EXPECT_EQ(page.selection(), (QStringList{"acc_b"}));

  // Linking the rest succeeds and asks for the accounts screen.
  w.refuse.clear();
  // With nothing refused, acc_b links: linked is emitted once, and the error and summary are
  // cleared.
  page.link();
  w.waitUntilIdle();
  EXPECT_EQ(linked.size(), 1);
  EXPECT_TRUE(page.error().isEmpty());
  EXPECT_TRUE(page.linkSummaryText().isEmpty());
}

TEST(BotScreen, AnotherUserStartsTheSelectionOver) {
  BotScreenWorld w;
  BotPageState& page = w.open();
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_b")});
  page.setChecked(QStringLiteral("acc_a"), false);
  ASSERT_EQ(page.selection(), (QStringList{"acc_b"}));
  // The scripted service does not know the sign-out call; the session ends here all the same.
  test::run(w.auth.logout());
  ASSERT_FALSE(w.auth.signedIn());
  // Signing out empties the rows and forgets which ids were unchecked, so pairing again selects
  // both accounts.
  EXPECT_EQ(page.rows().size(), 0);
  test::run(w.auth.pair(QStringLiteral("ABCD-EFGH-JKMN")));
  EXPECT_EQ(page.selection(), (QStringList{"acc_a", "acc_b"}));
}

TEST(BotScreen, ClosingTheScreenWhileLinkingStopsTheImport) {
  BotScreenWorld w;
  BotPageState& page = w.open();
  // The gate holds the fake service's answer until finish(). The page is destroyed while its link
  // waits on it.
  w.service->gate = std::make_shared<Completion>();
  w.accounts.set({serviceAccountRecord("acc_a")});
  page.link();
  ASSERT_TRUE(page.busy());
  w.page.reset();
  w.service->gate->finish();
  for (int i = 0; i < 300 && w.imports->busy(); ++i) test::spin(10);
  EXPECT_FALSE(w.imports->busy());
  // No entry under the repository's storage key means the cancelled import stored nothing.
  EXPECT_FALSE(
      w.secrets->values.contains(QString::fromLatin1(BotSubscriptionRepository::kStorageKey)));
}

// Each case changes a base account and compares both languages of the subtitle. The parts are
// joined by " · ": username, used / total with a dash for an unknown total, the stale note, days
// from a term expiry 10 days after now, and the linked note.
TEST(BotScreen, SubtitleJoinsWhatIsKnown) {
  const QDateTime now(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
  struct Case {
    const char* name;
    std::function<void(Account&)> change;
    bool linked;
    const char* english;
    const char* persian;
  };
  const Case cases[] = {
      {"bare", [](Account& a) { a.usage.stale = false; }, false, "Quota", "حجمی"},
      {"used without total",
       [](Account& a) {
         a.username = QStringLiteral("sara");
         a.usage.used = 1.5;
         a.usage.unit = UsageUnit::gib;
       },
       false, "Quota · sara · 1.5 / — gib · Usage needs refresh",
       "حجمی · sara · 1.5 / — gib · مصرف نیاز به تازهسازی دارد"},
      {"linked with days",
       [](Account& a) {
         a.termExpiresAt = QDateTime(QDate(2026, 12, 26), QTime(12, 0), Qt::UTC);
         a.usage.used = 2;
         a.usage.total = 10;
         a.usage.stale = false;
       },
       true, "Quota · 10 days remaining · 2.0 / 10.0 gb · Added; select it in My accounts",
       "حجمی · 10 روز باقیمانده · 2.0 / 10.0 gb · اضافه شده؛ برای انتخاب به اکانتهای من بروید"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account account = serviceAccountRecord("acc_a");
    c.change(account);
    const TextPair text = offeredAccountSubtitle(account, c.linked, now);
    EXPECT_EQ(text.english, QString::fromUtf8(c.english));
    EXPECT_EQ(text.persian, QString::fromUtf8(c.persian));
  }
}

// ---- Prompts ----

struct PromptsWorld {
  // Each world gets its own temporary preferences file, removed with the world.
  QTemporaryDir dir;
  std::shared_ptr<SettingsPreferencesStore> preferences =
      std::make_shared<SettingsPreferencesStore>(dir.path() + "/preferences.ini");
  test::TestHolder<std::optional<AppUser>> user;
  test::TestHolder<QList<LocalSubscription>> local;
  test::TestHolder<QList<Account>> accounts;
  test::TestHolder<QList<BotSubscription>> botLinked;
  // Built over the botLinked holder, so its ids follow whatever the test sets there.
  LinkedAccountIds linked{&botLinked};
  PendingPairCode pending;
  // Read through currentPath. Setting it to "/bot" is what silences announcements in the last
  // test.
  QString path = QStringLiteral("/");

  // Every holder starts with a delivered empty value: no user, and no local or bot subscriptions.
  PromptsWorld() {
    user.set(std::nullopt);
    local.set({});
    botLinked.set({});
    linked.reload();
  }

  // Each call builds a new state over the same preferences file, as a new start of the app would.
  std::unique_ptr<AccountPromptsState> prompts() {
    AccountPromptsState::Dependencies deps;
    deps.preferences = preferences;
    deps.user = &user;
    deps.localSubscriptions = &local;
    deps.pendingCode = &pending;
    deps.botAccounts = &accounts;
    deps.linkedIds = &linked;
    deps.currentPath = [this] { return path; };
    deps.apiConfigured = true;
    return std::make_unique<AccountPromptsState>(std::move(deps));
  }
};

TEST(AccountPrompts, WelcomeIsDecidedOncePerInstallation) {
  PromptsWorld w;
  auto first = w.prompts();
  QSignalSpy welcome(first.get(), &AccountPromptsState::welcomeRequested);
  // The first start emits welcomeRequested with true and stays prompting until promptClosed. The
  // decision is stored, so a second state over the same file emits nothing.
  first->start();
  test::spin(30);
  ASSERT_EQ(welcome.size(), 1);
  EXPECT_TRUE(welcome.front().front().toBool());
  EXPECT_TRUE(first->prompting());
  first->promptClosed();
  EXPECT_FALSE(first->prompting());
  // The next start of the app (a new state over the same preferences) never shows it again.
  auto second = w.prompts();
  QSignalSpy again(second.get(), &AccountPromptsState::welcomeRequested);
  second->start();
  test::spin(30);
  EXPECT_EQ(again.size(), 0);
}

TEST(AccountPrompts, AFreshInstallWithAStoredSubscriptionSkipsTheWelcomeForGood) {
  PromptsWorld w;
  LocalSubscription stored;
  stored.id = QStringLiteral("local_1");
  stored.name = QStringLiteral("Mine");
  // A stored subscription skips the welcome and stores the onboarding key as true, so the welcome
  // stays decided after the subscription is gone.
  w.local.set({stored});
  auto prompts = w.prompts();
  QSignalSpy welcome(prompts.get(), &AccountPromptsState::welcomeRequested);
  prompts->start();
  test::spin(30);
  EXPECT_EQ(welcome.size(), 0);
  EXPECT_FALSE(prompts->prompting());
  EXPECT_EQ(w.preferences->boolValue(QString::fromLatin1(AccountPromptsState::kOnboardingKey)),
            true);
  // Even with the subscription gone the welcome stays decided.
  w.local.set({});
  auto later = w.prompts();
  QSignalSpy again(later.get(), &AccountPromptsState::welcomeRequested);
  later->start();
  test::spin(30);
  EXPECT_EQ(again.size(), 0);
}

TEST(AccountPrompts, AWaitingPairingCodeOrASignedInUserSkipsTheWelcome) {
  // Variant 0 waits on a pairing code and variant 1 has user u1 signed in. Either one skips the
  // welcome.
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    PromptsWorld w;
    if (variant == 0) w.pending.set(QStringLiteral("ABCD-EFGH-JKMN"));
    if (variant == 1) w.user.set(AppUser{QStringLiteral("u1"), std::nullopt});
    auto prompts = w.prompts();
    QSignalSpy welcome(prompts.get(), &AccountPromptsState::welcomeRequested);
    prompts->start();
    test::spin(30);
    EXPECT_EQ(welcome.size(), 0);
  }
}

TEST(AccountPrompts, TheFirstListIsRecordedSilentlyAndALaterAccountIsAnnouncedOnce) {
  PromptsWorld w;
  // With onboarding already done and u1 signed in, the first delivered list is stored under u1's
  // seen key without any signal.
  w.preferences->setBool(QString::fromLatin1(AccountPromptsState::kOnboardingKey), true);
  w.user.set(AppUser{QStringLiteral("u1"), std::nullopt});
  auto prompts = w.prompts();
  QSignalSpy found(prompts.get(), &AccountPromptsState::newAccountsFound);
  prompts->start();
  w.accounts.set({serviceAccountRecord("acc_a")});
  test::spin(30);
  EXPECT_EQ(found.size(), 0);
  EXPECT_EQ(w.preferences->list(AccountPromptsState::seenAccountsKey("u1")), QStringList{"acc_a"});

  // acc_b is new and announced by title. The expired acc_c is left out of the announcement, and
  // sameUserAsPrompt holds for u1.
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_b"),
                  serviceAccountRecord("acc_c", "expired")});
  test::spin(30);
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found.front().front().toStringList(), QStringList{"Plan acc_b"});
  EXPECT_TRUE(prompts->sameUserAsPrompt());
  prompts->promptClosed();
  // Delivered again: nothing new.
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_b")});
  test::spin(30);
  EXPECT_EQ(found.size(), 1);
  // On the bot screen a new account is recorded but not announced.
  w.path = QStringLiteral("/bot");
  w.accounts.set({serviceAccountRecord("acc_a"), serviceAccountRecord("acc_b"),
                  serviceAccountRecord("acc_d")});
  test::spin(30);
  EXPECT_EQ(found.size(), 1);
  EXPECT_TRUE(w.preferences->list(AccountPromptsState::seenAccountsKey("u1"))->contains("acc_d"));
}

}  // namespace
}  // namespace zelmor
