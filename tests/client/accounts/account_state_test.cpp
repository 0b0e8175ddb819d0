// The state holders of accounts, subscriptions and servers over the real repositories, with the
// service, the subscription servers and the signed-in user played by fakes.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/accounts/account_list.hpp"
#include "core/accounts/server_list.hpp"
#include "core/api/api_failure.hpp"
#include "core/errors/format_error.hpp"
#include "core/errors/state_error.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"
#include "features/accounts/data/remote_account_repository.hpp"
#include "features/accounts/domain/bot_accounts.hpp"
#include "features/bot/domain/bot_imports.hpp"
#include "features/subscriptions/domain/subscriptions_controller.hpp"
#include "tests/client/accounts/failure_code.hpp"
#include "tests/client/accounts/state_fakes.hpp"
#include "tests/client/api_test_support.hpp"
#include "tests/client/memory_secret_store.hpp"

namespace zelmor {
namespace {

using test::codeOf;
using test::FakeApi;
using test::FakeSubscriptionHttp;
using test::kStateNow;
using test::TestHolder;
using UserState = std::optional<AppUser>;

// Runs five passes of the Qt event loop, so that work queued by the state holders, and work queued
// by that work, is delivered before a test reads state. Anything that needs more than five passes
// would still be pending when the checks run.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// ---- Local subscriptions ----

class SubscriptionsTest : public ::testing::Test {
 protected:
  // The repository's clock always returns kStateNow, so timestamps written by imports and
  // refreshes can be compared exactly with kStateNow and with offsets from it.
  SubscriptionsTest()
      : store(std::make_shared<test::MemorySecretStore>()),
        http(std::make_shared<FakeSubscriptionHttp>()),
        repository(
            std::make_shared<SubscriptionRepository>(store, http, [] { return kStateNow; })) {}

  // The store's key for the repository's whole list, as a QString so it can index store->values
  // directly.
  QString storedKey() const { return QString::fromLatin1(SubscriptionRepository::kStorageKey); }

  // Imports `count` subscriptions through the repository, one per URL ending in its index (count 3
  // gives /s/0, /s/1, /s/2), then saves them as one list. Later tests rely on this: re-adding /s/0
  // must hit an existing entry.
  void storeSubscriptions(int count) {
    QList<LocalSubscription> list;
    for (int i = 0; i < count; ++i) {
      // The import is not checked: `value` is dereferenced below as if it always succeeds against
      // the fake HTTP body.
      auto s = test::outcomeOf(repository->importSubscription(
                                   QStringLiteral("https://sub.example.com/s/%1").arg(i)))
                   .value;
      // Backdating by 600 seconds makes every entry ten minutes old, old enough for refreshDue to
      // fetch it again.
      s->updatedAt = kStateNow.addSecs(-600);
      list.append(*s);
    }
    // The whole list is written in one save; its outcome is not inspected.
    test::outcomeOf(repository->save(list));
  }

  std::shared_ptr<test::MemorySecretStore> store;
  std::shared_ptr<FakeSubscriptionHttp> http;
  std::shared_ptr<SubscriptionRepository> repository;
};

// Re-adding the URL of entry 0 keeps the count at 2 but moves the renamed entry to the end.
// Comparing with repository->load() shows the add was persisted, not only held in the controller.
TEST_F(SubscriptionsTest, AddAppendsAndReplacesTheSameId) {
  storeSubscriptions(2);
  SubscriptionsController controller(repository);
  controller.reload();
  const QString again = QStringLiteral("https://sub.example.com/s/0");
  auto added = test::outcomeOf(controller.add(again, QStringLiteral("Renamed")));
  ASSERT_TRUE(added.value) << codeOf(added.error)->toStdString();
  const QList<LocalSubscription> list = *controller.state().value;
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.last().name, QStringLiteral("Renamed"));  // moved to the end
  EXPECT_EQ(test::outcomeOf(repository->load()).value, list);
  EXPECT_FALSE(controller.busy());
  EXPECT_FALSE(controller.adding());
}

// At twenty entries both a new URL and an already stored one (/s/3) are refused, so the limit
// applies even when an add would only replace an entry. The stored string must be unchanged byte
// for byte.
TEST_F(SubscriptionsTest, TheTwentyFirstSubscriptionIsRefused) {
  storeSubscriptions(20);
  const QString stored = store->values.value(storedKey());
  SubscriptionsController controller(repository);
  controller.reload();
  for (const QString& input : {QStringLiteral("https://sub.example.com/new"),
                               QStringLiteral("https://sub.example.com/s/3")}) {
    EXPECT_EQ(codeOf(test::outcomeOf(controller.add(input, std::nullopt)).error),
              QStringLiteral("too_many_subscriptions"));
  }
  EXPECT_EQ(store->values.value(storedKey()), stored);
  EXPECT_FALSE(controller.busy());
  EXPECT_FALSE(controller.adding());
}

// Three kinds of unreadable value: text that is not JSON, an object where a list is expected, and
// a list whose item has a numeric id. Each must block add, refresh and remove with storage_invalid
// and leave the stored text untouched.
TEST_F(SubscriptionsTest, AnUnreadableStoredListIsNeverOverwritten) {
  for (const QString& unreadable :
       {QStringLiteral("not json"), QStringLiteral("{\"a\":1}"), QStringLiteral("[{\"id\":1}]")}) {
    store->values.insert(storedKey(), unreadable);
    SubscriptionsController controller(repository);
    controller.reload();
    // Lets the reload finish, so error() reports the failed load rather than an unfinished one.
    settle();
    EXPECT_EQ(codeOf(controller.error()), QStringLiteral("storage_invalid"));
    EXPECT_EQ(codeOf(test::outcomeOf(
                         controller.add(QStringLiteral("https://sub.example.com/x"), std::nullopt))
                         .error),
              QStringLiteral("storage_invalid"));
    EXPECT_EQ(codeOf(test::outcomeOf(controller.refresh(QStringLiteral("local_x"))).error),
              QStringLiteral("storage_invalid"));
    EXPECT_EQ(codeOf(test::outcomeOf(controller.remove(QStringLiteral("local_x"))).error),
              QStringLiteral("storage_invalid"));
    EXPECT_EQ(store->values.value(storedKey()), unreadable);
    EXPECT_FALSE(controller.busy());
  }
}

// Refreshing entry 1 against a four-node body must keep its id and position, replace its nodes and
// stamp it with kStateNow. An unknown id gives not_refreshable instead of a download.
TEST_F(SubscriptionsTest, RefreshKeepsPlaceAndRefreshDueSkipsRecentOnes) {
  storeSubscriptions(3);
  SubscriptionsController controller(repository);
  controller.reload();
  settle();
  const QList<LocalSubscription> before = *controller.state().value;
  http->body = test::plainBody(4).toUtf8();
  ASSERT_FALSE(test::outcomeOf(controller.refresh(before[1].id)).error);
  const QList<LocalSubscription> after = *controller.state().value;
  EXPECT_EQ(after[1].id, before[1].id);
  EXPECT_EQ(after[1].nodes.size(), 4);
  EXPECT_EQ(after[1].updatedAt, kStateNow);
  EXPECT_EQ(codeOf(test::outcomeOf(controller.refresh(QStringLiteral("local_missing"))).error),
            QStringLiteral("not_refreshable"));

  // Entry 1 was just refreshed; 0 and 2 are ten minutes old.
  http->requested.clear();
  // The predicate returns true, so the only filter is age: entries 0 and 2 are fetched and entry 1
  // is not, giving two requests.
  test::outcomeOf(controller.refreshDue([] { return true; }));
  EXPECT_EQ(http->requested.size(), 2);
  // Their attempts are recorded; a second walk right after downloads nothing.
  test::outcomeOf(controller.refreshDue([] { return true; }));
  EXPECT_EQ(http->requested.size(), 2);
}

// ---- Bot-linked subscriptions ----

class BotImportsTest : public ::testing::Test {
 protected:
  // Each test starts with user_1 signed in and the imports loaded and settled. It can then steer
  // the fakes through `refuse`, `selected` and api->gate.
  BotImportsTest()
      : api(std::make_shared<FakeApi>()),
        store(std::make_shared<test::MemorySecretStore>()),
        http(std::make_shared<FakeSubscriptionHttp>()),
        repository(std::make_shared<BotSubscriptionRepository>(api, store, http,
                                                               [] { return kStateNow; })) {
    // Takes the account id from the second '/'-separated field of the request path. Ids listed in
    // `refuse` make the service answer not found; any other id gets a source from test::sourceFor.
    api->answer = [this](const QString& path, const std::optional<ApiQuery>&) {
      const QString id = path.section(u'/', 1, 1);
      if (refuse.contains(id)) throw ApiFailure(ApiFailureKind::notFound);
      return test::sourceFor(id);
    };
    user.set(AppUser{QStringLiteral("user_1"), std::nullopt});
    BotImports::Hooks hooks;
    // Both hooks capture `this` and read the fixture members at call time, so a test can change
    // `selected` after construction and BotImports sees it.
    hooks.selectedAccountId = [this] { return selected; };
    hooks.disconnect = [this]() -> QCoro::Task<> {
      ++disconnects;
      co_return;
    };
    // `imports` is declared last, so it is destroyed first, before the user holder and repository
    // whose pointers it holds.
    imports = std::make_unique<BotImports>(&user, repository, hooks);
    imports->reload();
    settle();
  }

  QString stored() const {
    return store->values.value(QString::fromLatin1(BotSubscriptionRepository::kStorageKey));
  }
  // Reads items[].account.id from the stored JSON in stored order. An empty or unparsable value
  // gives an empty list.
  QStringList storedIds() const {
    QStringList ids;
    const QJsonObject value = QJsonDocument::fromJson(stored().toUtf8()).object();
    for (const QJsonValue& item : value.value(u"items").toArray()) {
      ids.append(item[u"account"][u"id"].toString());
    }
    return ids;
  }

  std::shared_ptr<FakeApi> api;
  std::shared_ptr<test::MemorySecretStore> store;
  std::shared_ptr<FakeSubscriptionHttp> http;
  std::shared_ptr<BotSubscriptionRepository> repository;
  TestHolder<UserState> user;
  std::optional<QString> selected;
  int disconnects = 0;
  QStringList refuse;
  std::unique_ptr<BotImports> imports;
};

// A first add of two accounts must succeed with an empty failure list. Adding acc_a again moves it
// behind acc_b, both in the store and in state. The last download must be acc_a's subscription
// URL.
TEST_F(BotImportsTest, LinksAccountsAndRelinkingMovesToTheEnd) {
  auto first = test::outcomeOf(imports->add({QStringLiteral("acc_a"), QStringLiteral("acc_b")}));
  ASSERT_TRUE(first.value) << codeOf(first.error)->toStdString();
  EXPECT_TRUE(first.value->isEmpty());
  EXPECT_EQ(storedIds(), (QStringList{"acc_a", "acc_b"}));
  ASSERT_TRUE(test::outcomeOf(imports->add({QStringLiteral("acc_a")})).value);
  EXPECT_EQ(storedIds(), (QStringList{"acc_b", "acc_a"}));
  const QList<BotSubscription> list = *imports->state().value;
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[1].subscription.id, QStringLiteral("acc_a"));
  EXPECT_EQ(list[1].subscription.name, QStringLiteral("Plan acc_a"));
  EXPECT_EQ(list[1].subscription.total, std::nullopt);
  EXPECT_EQ(http->requested.last().toString(), QStringLiteral("https://sub.example.com/s/acc_a"));
  EXPECT_FALSE(imports->busy());
}

// The gate holds the service call for acc_b open. While it is held a second add is refused with
// IMPORT_BUSY, and signing out before release must abort with SESSION_CHANGED and write nothing.
TEST_F(BotImportsTest, SignOutStopsTheImportWithSessionChangedAndNothingMoreIsWritten) {
  ASSERT_TRUE(test::outcomeOf(imports->add({QStringLiteral("acc_a")})).value);
  const QString afterFirst = stored();
  api->gate = std::make_shared<Completion>();
  test::Outcome<ImportFailures> outcome;
  // `running` keeps the task alive until it ends, and capture records its result in `outcome`.
  auto running =
      test::capture(imports->add({QStringLiteral("acc_b"), QStringLiteral("acc_c")}), outcome);
  settle();
  EXPECT_TRUE(imports->busy());
  EXPECT_EQ(codeOf(test::outcomeOf(imports->add({QStringLiteral("acc_d")})).error),
            QStringLiteral("IMPORT_BUSY"));
  user.set(std::nullopt);  // signed out while the service call is under way
  api->gate->finish();
  settle();
  EXPECT_EQ(codeOf(outcome.error), QStringLiteral("SESSION_CHANGED"));
  EXPECT_EQ(stored(), afterFirst);
  // The two paths are acc_a's from the first add and acc_b's, which was held at the gate.
  EXPECT_EQ(api->paths.size(), 2);  // acc_c was never asked for
  EXPECT_FALSE(imports->busy());
  EXPECT_TRUE(imports->state().value->isEmpty());  // rebuilt for nobody
}

// Clearing the repository while a call is held at the gate counts as a session change too, and the
// store stays empty afterwards.
TEST_F(BotImportsTest, ClearingTheRepositoryStopsAnImportToo) {
  api->gate = std::make_shared<Completion>();
  test::Outcome<ImportFailures> outcome;
  auto running = test::capture(imports->add({QStringLiteral("acc_a")}), outcome);
  settle();
  test::outcomeOf(repository->clear());
  api->gate->finish();
  settle();
  EXPECT_EQ(codeOf(outcome.error), QStringLiteral("SESSION_CHANGED"));
  EXPECT_TRUE(stored().isEmpty());
}

// When user_2 signs in, the state rebuilds empty and user_1's stored key is removed from the
// store, not merely hidden.
TEST_F(BotImportsTest, AnotherUsersStoredValueIsDeletedOnLoad) {
  ASSERT_TRUE(test::outcomeOf(imports->add({QStringLiteral("acc_a")})).value);
  ASSERT_FALSE(stored().isEmpty());
  user.set(AppUser{QStringLiteral("user_2"), std::nullopt});
  settle();
  ASSERT_TRUE(imports->state().value);
  EXPECT_TRUE(imports->state().value->isEmpty());
  EXPECT_FALSE(store->values.contains(QString::fromLatin1(BotSubscriptionRepository::kStorageKey)));
}

// On the second add acc_a is refused by the service. It comes back as one (id, error) pair, is
// dropped from the store, and triggers exactly one disconnect because it is the selected account.
// acc_b stays linked.
TEST_F(BotImportsTest, RefusedAccountsAreRemovedAndDisconnectedWhenInUse) {
  ASSERT_TRUE(
      test::outcomeOf(imports->add({QStringLiteral("acc_a"), QStringLiteral("acc_b")})).value);
  refuse = {QStringLiteral("acc_a")};
  selected = QStringLiteral("acc_a");
  auto failures = test::outcomeOf(imports->add({QStringLiteral("acc_a"), QStringLiteral("acc_b")}));
  ASSERT_TRUE(failures.value);
  ASSERT_EQ(failures.value->size(), 1);
  EXPECT_EQ(failures.value->first().first, QStringLiteral("acc_a"));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(storedIds(), (QStringList{"acc_b"}));
  // refresh fails with the recorded failure
  EXPECT_TRUE(codeOf(test::outcomeOf(imports->refresh(QStringLiteral("acc_a"))).error));
}

// A body whose only node is unsupported fails that account with no_supported_nodes, and nothing is
// stored for it.
TEST_F(BotImportsTest, ASubscriptionWithoutUsableNodesIsRefused) {
  http->body = test::profileLine(1, QStringLiteral("type=tcp"), QStringLiteral("plain")).toUtf8();
  auto failures = test::outcomeOf(imports->add({QStringLiteral("acc_a")}));
  ASSERT_TRUE(failures.value);
  ASSERT_EQ(failures.value->size(), 1);
  EXPECT_EQ(codeOf(failures.value->first().second), QStringLiteral("no_supported_nodes"));
  EXPECT_TRUE(stored().isEmpty());
}

// acc_a was stamped at kStateNow by the add, so refreshDue makes no service call. An explicit
// refresh makes exactly one.
TEST_F(BotImportsTest, RefreshDueWaitsFiveMinutesButRefreshAlwaysRuns) {
  ASSERT_TRUE(test::outcomeOf(imports->add({QStringLiteral("acc_a")})).value);
  selected = QStringLiteral("acc_a");
  const qsizetype calls = api->paths.size();
  test::outcomeOf(imports->refreshDue([] { return true; }));  // updated just now
  EXPECT_EQ(api->paths.size(), calls);
  ASSERT_FALSE(test::outcomeOf(imports->refresh(QStringLiteral("acc_a"))).error);
  EXPECT_EQ(api->paths.size(), calls + 1);
}

// ---- Service accounts ----

TEST(RemoteAccountRepositoryTest, PagesUntilTheLastCursorAndRefusesLoops) {
  // A page is recognised as the second when its query carries two entries (limit and cursor). Each
  // page also holds the number 5 besides its account, yet exactly two accounts come back, a and b.
  auto api = std::make_shared<FakeApi>();
  RemoteAccountRepository repository(api);
  api->answer = [](const QString&, const std::optional<ApiQuery>& query) {
    const bool second = query && query->size() == 2;
    QJsonArray items{test::serviceAccount(second ? QStringLiteral("b") : QStringLiteral("a")), 5};
    QJsonObject page{{QStringLiteral("items"), items}};
    if (!second) page.insert(QStringLiteral("next_cursor"), QStringLiteral("c1"));
    return page;
  };
  auto accounts = test::outcomeOf(repository.list());
  ASSERT_TRUE(accounts.value);
  ASSERT_EQ(accounts.value->size(), 2);
  EXPECT_EQ(accounts.value->at(1).id, QStringLiteral("b"));
  EXPECT_EQ(api->queries[0], (ApiQuery{{"limit", "50"}}));
  EXPECT_EQ(api->queries[1], (ApiQuery{{"limit", "50"}, {"cursor", "c1"}}));

  // A cursor that comes back unchanged would repeat the same request forever, so it must end with
  // "Pagination loop".
  api->answer = [](const QString&, const std::optional<ApiQuery>&) {
    return QJsonObject{{QStringLiteral("items"), QJsonArray{}},
                       {QStringLiteral("next_cursor"), QStringLiteral("same")}};
  };
  EXPECT_EQ(codeOf(test::outcomeOf(repository.list()).error), QStringLiteral("Pagination loop"));

  int page = 0;
  // Every answer carries a new cursor and no items. The list must give up with "Too many account
  // pages" after exactly 100 requests.
  api->answer = [&page](const QString&, const std::optional<ApiQuery>&) {
    return QJsonObject{{QStringLiteral("next_cursor"), QString::number(++page)}};
  };
  api->queries.clear();
  EXPECT_EQ(codeOf(test::outcomeOf(repository.list()).error),
            QStringLiteral("Too many account pages"));
  EXPECT_EQ(api->queries.size(), 100);

  // One account whose usage unit is lowercase "gb" fails the whole list, even though account a on
  // the same page is valid.
  api->answer = [](const QString&, const std::optional<ApiQuery>&) {
    QJsonObject lowerCase = test::serviceAccount(QStringLiteral("x"));
    lowerCase.insert(QStringLiteral("usage"),
                     QJsonObject{{QStringLiteral("unit"), QStringLiteral("gb")}});
    return QJsonObject{{QStringLiteral("items"), QJsonArray{test::serviceAccount("a"), lowerCase}}};
  };
  EXPECT_EQ(codeOf(test::outcomeOf(repository.list()).error), QStringLiteral("Unknown usage unit"));
}

// While signed out the list is empty and no request is made. Signing in rebuilds it from the
// service, giving one account.
TEST(BotAccountsTest, SignedOutIsEmptyWithoutAnyRequest) {
  auto api = std::make_shared<FakeApi>();
  api->answer = [](const QString&, const std::optional<ApiQuery>&) {
    return QJsonObject{{QStringLiteral("items"), QJsonArray{test::serviceAccount("a")}}};
  };
  TestHolder<UserState> user;
  user.set(std::nullopt);
  BotAccounts accounts(&user, std::make_shared<RemoteAccountRepository>(api));
  accounts.reload();
  settle();
  ASSERT_TRUE(accounts.state().value);
  EXPECT_TRUE(accounts.state().value->isEmpty());
  EXPECT_TRUE(api->paths.isEmpty());
  user.set(AppUser{QStringLiteral("u"), std::nullopt});  // signing in rebuilds it
  settle();
  EXPECT_EQ(accounts.state().value->size(), 1);
}

// ---- The account list, the selection and servers ----

LocalSubscription localSubscription(const QString& key, int nodes, bool usable = true) {
  // The id is "local_" plus stableId(key), so tests can recompute it from the key alone.
  LocalSubscription s;
  s.id = QStringLiteral("local_") + stableId(key);
  s.name = key;
  s.nodes = parseSubscription(test::plainBody(nodes)).nodes;
  if (!usable) {
    // Giving every node a disabledReason makes the account one that nobody can connect with.
    for (auto& node : s.nodes) node.disabledReason = QStringLiteral("unencrypted");
  }
  s.updatedAt = kStateNow;
  return s;
}

// The subscription's id is replaced by the account id, so the servers of acc_live are scoped to
// "acc_live". Each bot account gets two nodes.
BotSubscription botSubscription(const QString& id,
                                const QString& status = QStringLiteral("active")) {
  LocalSubscription s = localSubscription(id, 2);
  s.id = id;
  return BotSubscription{test::serviceAccount(id, status), s};
}

class AccountListTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, and each holder receives pointers to holders
  // declared before it, matching the order of this list.
  AccountListTest()
      : accounts(&local, &user, &bot, [] { return kStateNow; }),
        selection(&user),
        selected(&accounts, &selection, &user),
        servers(&selected, &local, &bot),
        serverSelection(&selected),
        selectedServer(&servers, &serverSelection, &selected) {
    // Fixture data: a local account with no usable node, then "home" with three nodes, plus an
    // active and an expired bot account.
    user.set(AppUser{QStringLiteral("user_1"), std::nullopt});
    local.set({localSubscription(QStringLiteral("unusable"), 1, false),
               localSubscription(QStringLiteral("home"), 3)});
    bot.set({botSubscription(QStringLiteral("acc_live")),
             botSubscription(QStringLiteral("acc_old"), QStringLiteral("expired"))});
    accounts.reload();
    servers.reload();
    settle();
  }

  QStringList ids() const {
    QStringList result;
    for (const Account& a : *accounts.state().value) result.append(a.id);
    return result;
  }

  TestHolder<UserState> user;
  TestHolder<QList<LocalSubscription>> local;
  TestHolder<QList<BotSubscription>> bot;
  AccountsProvider accounts;
  SelectionController selection;
  SelectedAccount selected;
  ServersProvider servers;
  ServerSelectionController serverSelection;
  SelectedServer selectedServer;
};

// The expired bot account is left out and the list is scoped to user_1. After sign-out only the
// two local accounts remain, and the list carries no scope.
TEST_F(AccountListTest, LocalFirstThenActiveBotLinkedScopedToTheUser) {
  const QString unusable = QStringLiteral("local_") + stableId(u"unusable");
  const QString home = QStringLiteral("local_") + stableId(u"home");
  EXPECT_EQ(ids(), (QStringList{unusable, home, "acc_live"}));
  EXPECT_EQ(accounts.state().value->scope(), QStringLiteral("user_1"));
  // Nobody can connect with the first; the first that can is chosen.
  EXPECT_EQ(selected.accountId(), home);

  user.set(std::nullopt);
  settle();
  EXPECT_EQ(ids(), (QStringList{unusable, home}));
  EXPECT_FALSE(accounts.state().value->isScoped());
}

// Selecting an unknown id falls back to the first usable account. A new user clears a bot choice,
// while signing out keeps a local choice.
TEST_F(AccountListTest, SelectionFallsBackAndDropsBotChoicesOnUserChange) {
  selection.select(QStringLiteral("acc_live"));
  EXPECT_EQ(selected.accountId(), QStringLiteral("acc_live"));
  selection.select(QStringLiteral("gone"));
  EXPECT_EQ(selected.accountId(), QStringLiteral("local_") + stableId(u"home"));

  local.set({localSubscription(QStringLiteral("unusable"), 1, false)});
  bot.set({});
  settle();
  // No account can connect: the first one.
  EXPECT_EQ(selected.accountId(), QStringLiteral("local_") + stableId(u"unusable"));

  selection.select(QStringLiteral("acc_live"));
  user.set(AppUser{QStringLiteral("user_2"), std::nullopt});
  EXPECT_EQ(selection.selectedId(), std::nullopt);
  selection.select(QStringLiteral("local_") + stableId(u"unusable"));
  user.set(std::nullopt);
  EXPECT_EQ(selection.selectedId(), QStringLiteral("local_") + stableId(u"unusable"));
}

// The bot list is loading, so the list still carries user_1's scope. The selection must not return
// user_1's acc_live to user_2 and falls back to the local "home".
TEST_F(AccountListTest, AListScopedToAnotherUserGivesOnlyLocalAccounts) {
  selection.select(QStringLiteral("acc_live"));
  // The user changes while the list computed for user_1 is still held (the bot list reloads).
  bot.setLoading();
  user.set(AppUser{QStringLiteral("user_2"), std::nullopt});
  ASSERT_EQ(accounts.state().value->scope(), QStringLiteral("user_1"));
  EXPECT_EQ(selected.accountId(), QStringLiteral("local_") + stableId(u"home"));
}

// "home" has three servers; the first is chosen by default and is a DE server. A chosen id that is
// not in the list selects nothing.
TEST_F(AccountListTest, ServersFollowTheSelectedAccountAndItsChoice) {
  ASSERT_EQ(servers.state().value->size(), 3);
  EXPECT_EQ(servers.state().value->scope(), selected.accountId());
  EXPECT_EQ(servers.state().value->at(0).countryCode, QStringLiteral("DE"));
  EXPECT_EQ(selectedServer.server()->id, servers.state().value->at(0).id);

  serverSelection.set(servers.state().value->at(2).id);
  EXPECT_EQ(selectedServer.server()->id, servers.state().value->at(2).id);
  serverSelection.set(QStringLiteral("node_missing"));
  EXPECT_EQ(selectedServer.server(), std::nullopt);  // no fallback to another server

  // Switching accounts resets the choice; the old list is not used while the new one loads.
  bot.setLoading();
  selection.select(QStringLiteral("acc_live"));
  EXPECT_EQ(serverSelection.chosenId(), std::nullopt);
  EXPECT_EQ(selectedServer.server(), std::nullopt);
  bot.set({botSubscription(QStringLiteral("acc_live"))});
  settle();
  EXPECT_EQ(servers.state().value->scope(), QStringLiteral("acc_live"));
  EXPECT_EQ(servers.state().value->size(), 2);
  ASSERT_TRUE(selectedServer.server());
}

// The only server of "unusable" is disabled, so nothing is selected, not even when its id is
// chosen explicitly.
TEST_F(AccountListTest, AChosenDisabledServerSelectsNothing) {
  selection.select(QStringLiteral("local_") + stableId(u"unusable"));
  settle();
  ASSERT_EQ(servers.state().value->size(), 1);
  EXPECT_FALSE(servers.state().value->at(0).enabled);
  EXPECT_EQ(selectedServer.server(), std::nullopt);
  serverSelection.set(servers.state().value->at(0).id);
  EXPECT_EQ(selectedServer.server(), std::nullopt);
}

}  // namespace
}  // namespace zelmor
