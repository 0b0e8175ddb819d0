/*
 * Runs end-to-end sign-in and account-linking flows against the local dev service over real HTTPS
 * on loopback. The fixture starts the service with an io_context on a worker thread and captures
 * the pairing code the service announces. It then builds the client's HTTP API and auth repository
 * with the dev CA trusted and port 443 rerouted to the service. The tests pair or sign in through
 * the bot link, call authorised endpoints and renew tokens. They also import linked subscriptions
 * through the guarded client and check that logout and a production-style guard refuse what they
 * should.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>

#include <QCoro/QCoroNetworkReply>

#include "core/actions/deep_link.hpp"
#include "core/api/api_failure.hpp"
#include "core/api/http_native_api.hpp"
#include "core/auth/auth_links.hpp"
#include "core/auth/auth_repository.hpp"
#include "core/subscriptions/guarded_subscription_http.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "features/accounts/data/remote_account_repository.hpp"
#include "features/bot/data/bot_subscription_repository.hpp"
#include "tests/client/api_test_server.hpp"
#include "tests/client/api_test_support.hpp"
#include "tests/client/memory_secret_store.hpp"
#include "tools/dev_service/dev_https_server.hpp"

namespace zelmor {
namespace {

using namespace std::chrono_literals;

using test::kCallback;

using test::MemorySecretStore;

// The local dev service on its own thread and loopback port; the client talks to it over real
// HTTPS, trusting the CA the service made at start.
class DevServiceFixture : public ::testing::Test {
 protected:
  // Members are initialised in declaration order. The certificates and io_context therefore exist
  // before the service and server that use them, and mutex_ and pairingCode_ exist before the
  // service constructor can announce.
  DevServiceFixture()
      : certificates_(dev::makeDevCertificates({"localhost"}, {"127.0.0.1"})),
        service_(dev::DevServiceSettings{}, [this](const std::string& line) { announce(line); }),
        server_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}, certificates_, service_) {
    // The server was bound to port 0, so the service learns the port the system actually chose.
    service_.setPort(server_.port());
    server_.start();
    // The worker thread runs the io_context from here on, while the test body runs on the main
    // thread; the mutex guards the pairing code between them.
    thread_ = std::thread([this] { io_.run(); });

    ca_ = QSslCertificate(QByteArray::fromStdString(certificates_.caCertificatePem));
    HttpNativeApiOptions options;
    options.timeout = 5s;
    options.extraCaCertificates = {ca_};
    options.network = std::make_unique<test::LoopbackNetwork>(server_.port());
    api_ = std::make_shared<HttpNativeApi>(
        QUrl("https://localhost/api/app/v1/"),
        [this]() -> QCoro::Task<std::optional<QString>> { co_return session_->accessToken(); },
        std::move(options));
    repository_ = std::make_shared<AuthRepository>(
        api_, session_, secrets_, std::make_shared<InstallationIdentity>(secrets_),
        AuthSettings{kCallback, QStringLiteral("halzelmorbot")},
        [] { return QDateTime::currentDateTimeUtc(); });
  }

  // Stopping must come before joining: io_.run returns only once stopped, so joining first would
  // wait forever.
  ~DevServiceFixture() override {
    io_.stop();
    thread_.join();
  }

  void announce(const std::string& line) {
    std::lock_guard lock(mutex_);
    const std::string prefix = "pairing code: ";
    // rfind starting at position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the line is taken as the code.
    if (line.rfind(prefix, 0) == 0)
      pairingCode_ = QString::fromStdString(line.substr(prefix.size()));
  }

  QString pairingCode() {
    std::lock_guard lock(mutex_);
    return pairingCode_;
  }

  // Follows the approval page the way a browser would hand its redirect to the app.
  QCoro::Task<QUrl> approve(QString requestId) {
    // A separate manager with manual redirects, so the reply keeps the redirect's location header
    // instead of following it to the callback address.
    test::LoopbackNetwork network(server_.port());
    QNetworkRequest request(QUrl("https://localhost/dev/approve/" + requestId));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificate(ca_);
    request.setSslConfiguration(ssl);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await reply.get();
    co_return QUrl::fromEncoded(reply->rawHeader("location"));
  }

  // Filled by the service's announcements, which start in its constructor.
  std::mutex mutex_;
  QString pairingCode_;
  dev::DevCertificates certificates_;
  boost::asio::io_context io_;
  dev::DevServiceState service_;
  dev::DevHttpsServer server_;
  std::thread thread_;
  QSslCertificate ca_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SessionStore> session_ =
      std::make_shared<SessionStore>(secrets_, [] { return QDateTime::currentDateTimeUtc(); });
  std::shared_ptr<HttpNativeApi> api_;
  std::shared_ptr<AuthRepository> repository_;
};

TEST_F(DevServiceFixture, PairingWorksEndToEnd) {
  // Lower case and spaced dashes test that redemption tolerates how a user might type the code;
  // for example, "AB-CD" becomes "ab - cd".
  const QString typed = pairingCode().toLower().replace('-', " - ");
  auto user = test::outcomeOf(repository_->redeemPairCode(typed));
  ASSERT_TRUE(user.value.has_value());
  EXPECT_EQ(user.value->id, "user_dev_1");

  auto accounts =
      test::outcomeOf(api_->get(QStringLiteral("accounts"), true, ApiQuery{{"limit", "50"}}));
  ASSERT_TRUE(accounts.value.has_value());
  EXPECT_EQ(accounts.value->value("items").toArray().size(), 2);
  EXPECT_EQ(accounts.value->value("next_cursor"), "page2");

  // A code works once.
  auto again = test::outcomeOf(repository_->redeemPairCode(typed));
  ASSERT_TRUE(again.errorAs<ApiFailure>().has_value());
  EXPECT_EQ(again.errorAs<ApiFailure>()->kind(), ApiFailureKind::notFound);

  // After logout, an authorised call fails as unauthorized.
  EXPECT_TRUE(test::outcomeOf(repository_->logout()).done);
  auto afterLogout = test::outcomeOf(api_->get(QStringLiteral("accounts")));
  ASSERT_TRUE(afterLogout.errorAs<ApiFailure>().has_value());
  EXPECT_EQ(afterLogout.errorAs<ApiFailure>()->kind(), ApiFailureKind::unauthorized);
}

TEST_F(DevServiceFixture, BotSignInWorksEndToEnd) {
  auto link = test::outcomeOf(repository_->begin());
  ASSERT_TRUE(link.value.has_value());
  EXPECT_TRUE(isSignInBotLink(*link.value, QStringLiteral("halzelmorbot")));

  // begin stored the pending sign-in as JSON under the pending_auth secret; its request id selects
  // the page to approve.
  const QJsonObject pending =
      QJsonDocument::fromJson(secrets_->values.value("pending_auth").toUtf8()).object();
  auto approved = test::outcomeOf(approve(pending.value("request_id").toString()));
  ASSERT_TRUE(approved.value.has_value());
  // The redirect must classify as a sign-in callback for the configured address before it can be
  // exchanged.
  const DeepLink kind = classifyDeepLink(*approved.value, kCallback);
  ASSERT_TRUE(std::holds_alternative<SignInCallbackLink>(kind));

  auto user = test::outcomeOf(repository_->exchange(std::get<SignInCallbackLink>(kind).link));
  ASSERT_TRUE(user.value.has_value());
  EXPECT_EQ(user.value->id, "user_dev_1");

  // An expired access token is renewed with the rotated refresh token.
  const auto before = session_->accessToken();
  // The current token is stored again with an expiry of now, so it counts as expired and
  // ensureAccessToken has to refresh it.
  session_->setAccessToken(*before, QDateTime::currentDateTimeUtc());
  auto renewed = test::outcomeOf(repository_->ensureAccessToken());
  ASSERT_TRUE(renewed.value.has_value());
  ASSERT_TRUE(renewed.value->has_value());
  // The comparison is between optional tokens: the renewed token must differ from the one held
  // before.
  EXPECT_NE(*renewed.value, before);
  auto config = test::outcomeOf(api_->get(QStringLiteral("config"), false));
  ASSERT_TRUE(config.value.has_value());
  EXPECT_EQ(config.value->value("schema_version"), 1);
}

// Linking the dev service's accounts: several per user over two pages, Base64 and plain
// documents, usage headers and titles, a redirect, and 500 servers, all through the guarded
// client as a demo build sets it up (loopback allowed, the dev CA trusted).
TEST_F(DevServiceFixture, BotLinkedSubscriptionsEndToEnd) {
  auto user = test::outcomeOf(repository_->redeemPairCode(pairingCode()));
  ASSERT_TRUE(user.value.has_value());

  // Four accounts across two pages show that the listing follows the next-page cursor.
  auto accounts = test::outcomeOf(RemoteAccountRepository(api_).list());
  ASSERT_TRUE(accounts.value.has_value());
  QStringList ids;
  for (const Account& account : *accounts.value) ids.append(account.id);
  EXPECT_EQ(ids, (QStringList{"acc_gold", "acc_live", "acc_old", "acc_fleet"}));

  const auto guarded = [this](bool allowLoopback) {
    GuardedHttpOptions options;
    options.resolver = [](QString) -> QCoro::Task<QList<QHostAddress>> {
      co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
    };
    options.extraCaCertificates = {ca_};
    options.allowLoopback = allowLoopback;
    return std::make_shared<GuardedSubscriptionHttp>(options);
  };
  BotSubscriptionRepository demo(api_, secrets_, guarded(true),
                                 [] { return QDateTime::currentDateTimeUtc(); });
  const auto current = [] { return true; };
  auto gold =
      test::outcomeOf(demo.importAccount(user.value->id, QStringLiteral("acc_gold"), current));
  ASSERT_TRUE(gold.value.has_value());
  EXPECT_EQ(gold.value->subscription.nodes.size(), 4);
  EXPECT_EQ(gold.value->subscription.name, QStringLiteral("Gold 50 GB"));
  EXPECT_EQ(gold.value->subscription.username, QStringLiteral("dev_acc_gold"));
  // This account's document gives a title and username but no total.
  EXPECT_EQ(gold.value->subscription.total, std::nullopt);

  auto fleet =
      test::outcomeOf(demo.importAccount(user.value->id, QStringLiteral("acc_fleet"), current));
  ASSERT_TRUE(fleet.value.has_value());
  const auto& nodes = fleet.value->subscription.nodes;
  EXPECT_EQ(nodes.size(), 500);
  // The fleet account yields 500 nodes, exactly 10 of which carry a disabled reason.
  EXPECT_EQ(
      std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.disabledReason; }),
      10);
  auto stored = test::outcomeOf(demo.load(user.value->id));
  ASSERT_TRUE(stored.value.has_value());
  // Both imports are kept for the user in the demo store.
  EXPECT_EQ(stored.value->size(), 2);

  // A production build refuses the same loopback address before connecting.
  BotSubscriptionRepository production(api_, std::make_shared<MemorySecretStore>(), guarded(false),
                                       [] { return QDateTime::currentDateTimeUtc(); });
  auto refused = test::outcomeOf(
      production.importAccount(user.value->id, QStringLiteral("acc_gold"), current));
  ASSERT_TRUE(refused.errorAs<SubscriptionFailure>().has_value());
  EXPECT_EQ(refused.errorAs<SubscriptionFailure>()->code(), QStringLiteral("invalid_url"));
}

}  // namespace
}  // namespace zelmor
