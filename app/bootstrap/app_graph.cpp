/*
 * Builds the app's object graph lazily. Each accessor creates its member on the first call, gets
 * its collaborators by calling other accessors, and returns the cached instance after that.
 * Construction order therefore follows the call chain: for example, api() builds authRepository(),
 * which builds rawApi(), sessionStore() and secretStore(), and every path that needs environment()
 * throws StateError when the graph has none. Some accessors reload a holder as soon as it is
 * built, and some connect signals between members to keep derived state in step (probe progress,
 * recent errors, probe rebuilds). install() exposes the graph and four feature contexts to QML,
 * and refreshHooks() gives the app root lambdas that call back into these accessors.
 */
#include "app/bootstrap/app_graph.hpp"

#include <QDesktopServices>
#include <QSysInfo>

#include <QCoro/QCoroTimer>

#include <utility>

#include "app/qml_modules.hpp"
#include "app/router/route_table.hpp"
#include "core/api/dev_ca_trust.hpp"
#include "core/api/failure_message.hpp"
#include "core/api/http_native_api.hpp"
#include "core/errors/format_error.hpp"
#include "core/errors/state_error.hpp"
#include "core/frame/bundled_licenses.hpp"
#include "core/frame/installed_singleton.hpp"
#include "core/remote_config/preferences_config_cache.hpp"
#include "core/settings/restore_appearance.hpp"
#include "core/storage/keystore_secret_store.hpp"
#include "core/subscriptions/guarded_subscription_http.hpp"
#include "core/subscriptions/network_subscription_http.hpp"
#include "desktop/desktop_probe_gate/desktop_probe.hpp"
#include "features/accounts/data/remote_account_repository.hpp"
#include "features/servers/domain/server_list_view.hpp"

namespace zelmor {
namespace {

// Returns the token the session holds, with no refresh step. The session comes in by shared_ptr,
// so the coroutine keeps its own reference for as long as it runs.
QCoro::Task<std::optional<QString>> currentAccessToken(std::shared_ptr<SessionStore> session) {
  co_return session->accessToken();
}

// The platform's UTC wall clock as the service client reads it.
std::function<QDateTime()> utcClock(std::function<std::chrono::system_clock::time_point()> now) {
  // Each call of the returned function reads the time source again and truncates it to whole
  // milliseconds. For example, 1234 ms plus 999 µs after the epoch gives since.count() == 1234, so
  // the sub-millisecond part is dropped before the UTC QDateTime is built.
  return [now = std::move(now)] {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count(), Qt::UTC);
  };
}

// The secure-store namespace of local subscriptions: independent of environment and API host,
// so they belong to the device.
constexpr const char* kLocalSubscriptionsNamespace = "localSubscriptions";

// Shared by api() and rawApi(), so both service clients trust the same extra certificates; a
// production environment leaves the list empty.
HttpNativeApiOptions apiOptions(const AppEnvironment& environment) {
  HttpNativeApiOptions options;
  // The demo CA is never trusted by a production build, whatever the build options say.
  if (environment.name != AppEnvironmentName::production) {
    options.extraCaCertificates = devCaCertificates();
  }
  return options;
}

}  // namespace

// Only stores the environment and the platform; no service exists until an accessor asks for it.
AppGraph::AppGraph(std::optional<AppEnvironment> environment, AppPlatform platform, QObject* parent)
    : AppContext(parent), environment_(std::move(environment)), platform_(std::move(platform)) {}

AppGraph::~AppGraph() = default;

// The QML modules are imported before the base class installs the App singleton.
void AppGraph::install(QQmlEngine& engine) {
  importQmlModules();
  AppContext::install(engine);
  // serversContext_ is the last of the four contexts created, so if it exists all four do. A
  // second install, into another engine, registers the same four instances again instead of
  // building new ones.
  if (!serversContext_) {
    // The getters are lambdas, so a context reaches graph members only when it reads them, not
    // while install runs.
    accountsContext_ = std::make_unique<AccountsContext>(AccountsContext::Getters{
        [this] { return botAccounts(); }, [this] { return subscriptions(); },
        [this] { return botImports(); },
        [this](Account account) { return refreshAccount(std::move(account)); },
        [this](QString accountId) { return renewAccount(std::move(accountId)); }});
    subscriptionsContext_ = std::make_unique<SubscriptionsContext>(
        SubscriptionsContext::Getters{[this] { return subscriptions(); }});
    botContext_ = std::make_unique<BotContext>(BotContext::Getters{
        [this] { return botImports(); }, [this] { return botAccounts(); },
        [this] { return linkedAccountIds(); }, [this] { return accountPrompts(); }});
    serversContext_ = std::make_unique<ServersContext>(
        ServersContext::Getters{[this] { return probes(); }, [this] { return favorites(); },
                                [this](Account account) { return refreshAccount(account); }});
  }
  // Each context is registered under its own meta-object type; the graph keeps the instances in
  // its unique_ptr members.
  installSingleton(engine, AccountsContext::staticMetaObject, accountsContext_.get());
  installSingleton(engine, SubscriptionsContext::staticMetaObject, subscriptionsContext_.get());
  installSingleton(engine, BotContext::staticMetaObject, botContext_.get());
  installSingleton(engine, ServersContext::staticMetaObject, serversContext_.get());
}

// Accessors that depend on the environment (secret store, API clients, auth, link policy,
// subscriptions) all fail here with the same StateError when the graph was built without one.
const AppEnvironment& AppGraph::environment() const {
  if (!environment_) throw StateError("Bootstrap required");
  return *environment_;
}

// secretBackend_ is taken from the platform at most once. subscriptionRepository() shares it under
// its own fixed namespace, while this store uses the environment's namespace.
std::shared_ptr<SecretStore> AppGraph::secretStore() {
  if (!secretStore_) {
    if (!secretBackend_) secretBackend_ = platform_.secretBackend();
    secretStore_ =
        std::make_shared<KeystoreSecretStore>(secretBackend_, environment().secretNamespace());
  }
  return secretStore_;
}

// The installation identity is kept in the environment-scoped secret store, so it follows that
// store's namespace.
std::shared_ptr<InstallationIdentity> AppGraph::installationIdentity() {
  if (!installationIdentity_) {
    installationIdentity_ = std::make_shared<InstallationIdentity>(secretStore());
  }
  return installationIdentity_;
}

// One AppPreferences instance is shared by the theme, locale, auto-reconnect, favorites and
// account-prompt members.
std::shared_ptr<AppPreferences> AppGraph::preferences() {
  if (!preferences_) preferences_ = std::make_shared<AppPreferences>(platform_.preferencesStore());
  return preferences_;
}

ThemeController* AppGraph::themeController() {
  if (!themeController_) themeController_ = std::make_unique<ThemeController>(preferences());
  return themeController_.get();
}

LocaleController* AppGraph::localeController() {
  if (!localeController_) localeController_ = std::make_unique<LocaleController>(preferences());
  return localeController_.get();
}

// Building Feedback also builds the locale controller. The formatter calls failureMessage twice on
// the same exception, first with false and then with true, to fill the two halves of the pair.
Feedback* AppGraph::feedback() {
  if (!feedback_) {
    feedback_ = std::make_unique<Feedback>(*localeController(), [](const std::exception_ptr& e) {
      return TextPair{failureMessage(e, false), failureMessage(e, true)};
    });
  }
  return feedback_.get();
}

// The router decides which destinations are rail destinations through
// RouteTable::isRailDestination.
Navigation* AppGraph::router() {
  if (!router_) router_ = std::make_unique<Navigation>(&RouteTable::isRailDestination);
  return router_.get();
}

// The report source is a lambda, so the facts are collected when a report is made, not when
// diagnostics is first built.
Diagnostics* AppGraph::diagnostics() {
  if (!diagnostics_) {
    // A platform without a log folder logs nowhere.
    const QString folder = platform_.logFolder ? platform_.logFolder() : QString();
    diagnostics_ = std::make_unique<Diagnostics>(
        folder, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
    diagnostics_->setReportSource([this] { return diagnosticsReport(diagnosticsFacts()); });
  }
  return diagnostics_.get();
}

RecentErrors* AppGraph::recentErrors() {
  if (!recentErrors_) recentErrors_ = std::make_unique<RecentErrors>();
  return recentErrors_.get();
}

// Gathers build, system and runtime facts. It builds only the locale controller and the
// recent-error list; the auth and VPN members are read only if they already exist.
DiagnosticsFacts AppGraph::diagnosticsFacts() {
  DiagnosticsFacts facts;
  facts.appVersion = version();
  facts.versionCode = versionCode();
  // The platform word is converted using its explicit length rather than by searching for a
  // terminator.
  facts.platform = QString::fromLatin1(kPlatformWord.data(), qsizetype(kPlatformWord.size()));
  facts.system = QSysInfo::prettyProductName();
  facts.kernel = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
  facts.cpu = QSysInfo::currentCpuArchitecture();
  facts.qtVersion = QString::fromLatin1(qVersion());
  // A graph with no environment still reports something: the environment reads "invalid" instead
  // of throwing as environment() would.
  facts.environment =
      environment_ ? environmentNameText(environment_->name) : QStringLiteral("invalid");
  facts.language = localeController()->language();
  // Only what is built already: the report never starts the session or the engine.
  facts.signedIn = authState_ && authState_->signedIn();
  facts.connectionPhase = vpnStatus_ ? vpnStatus_->phaseText() : QStringLiteral("disconnected");
  facts.recentErrors = recentErrors()->entries();
  return facts;
}

// Bundled licences are registered once, when the registry is first created.
LicenseRegistry* AppGraph::licenses() {
  if (!licenses_) {
    licenses_ = std::make_unique<LicenseRegistry>();
    registerBundledLicenses(*licenses_);
  }
  return licenses_.get();
}

// The session is kept in the environment-scoped secret store and gets the platform's UTC clock.
std::shared_ptr<SessionStore> AppGraph::sessionStore() {
  if (!sessionStore_) {
    sessionStore_ = std::make_shared<SessionStore>(secretStore(), utcClock(platform_.utcNow));
  }
  return sessionStore_;
}

// The lambda captures the session by shared_ptr, so the client keeps the session alive. Each token
// request reads the current stored token.
std::shared_ptr<NativeApi> AppGraph::rawApi() {
  if (!rawApi_) {
    rawApi_ = std::make_shared<HttpNativeApi>(
        environment().apiBase, [session = sessionStore()] { return currentAccessToken(session); },
        apiOptions(environment()));
  }
  return rawApi_;
}

// The auth repository is built over rawApi(), not api(), because api() asks this repository for
// its tokens.
std::shared_ptr<AuthRepository> AppGraph::authRepository() {
  if (!authRepository_) {
    AuthSettings settings;
    settings.callback = environment().authCallback;
    settings.botUsername = environment().botUsername;
    settings.platform = QString::fromLatin1(kPlatformWord.data(), qsizetype(kPlatformWord.size()));
    authRepository_ = std::make_shared<AuthRepository>(rawApi(), sessionStore(), secretStore(),
                                                       installationIdentity(), settings,
                                                       utcClock(platform_.utcNow));
  }
  return authRepository_;
}

// Before each request, the client gets its token from authRepository()->ensureAccessToken(); the
// captured shared_ptr keeps the repository alive with the client.
std::shared_ptr<NativeApi> AppGraph::api() {
  if (!api_) {
    api_ = std::make_shared<HttpNativeApi>(
        environment().apiBase, [auth = authRepository()] { return auth->ensureAccessToken(); },
        apiOptions(environment()));
  }
  return api_;
}

// The config cache lives in the platform preferences store under the environment's config
// namespace, separate from the secret store.
std::shared_ptr<ConfigRepository> AppGraph::configRepository() {
  if (!configRepository_) {
    configRepository_ = std::make_shared<ConfigRepository>(
        api(),
        std::make_shared<PreferencesConfigCache>(platform_.preferencesStore(),
                                                 environment().configNamespace()),
        utcClock(platform_.utcNow));
  }
  return configRepository_;
}

// The holder is reloaded as soon as it is built, so the first reader already has a fetch started.
RemoteConfigHolder* AppGraph::remoteConfig() {
  if (!remoteConfig_) {
    remoteConfig_ = std::make_unique<RemoteConfigHolder>(configRepository());
    remoteConfig_->reload();
  }
  return remoteConfig_.get();
}

// The flag passed in tells the controller whether the build names an API address.
AuthController* AppGraph::authState() {
  if (!authState_) {
    authState_ =
        std::make_unique<AuthController>(authRepository(), environment().apiBase.has_value());
    // The hooks are lambdas, so the bot subscription repository and the connection are built only
    // when a hook runs, not when the auth state is created. They are set before build() so they
    // are in place from the start.
    AuthController::Hooks hooks;
    hooks.clearBotSubscriptions = [this] { return botSubscriptionRepository()->clear(); };
    // Sign-out ends the connection before it ends the session.
    hooks.disconnectVpn = [this] { return connection()->disconnect(); };
    authState_->setHooks(std::move(hooks));
    authState_->build();
  }
  return authState_.get();
}

// Built from the environment's bot username and allowed hosts. The returned reference points into
// linkPolicy_, so it stays valid for the graph's lifetime.
const LinkPolicy& AppGraph::linkPolicy() {
  if (!linkPolicy_) linkPolicy_.emplace(environment().botUsername, environment().allowedHosts);
  return *linkPolicy_;
}

ExternalLinks* AppGraph::externalLinks() {
  if (!externalLinks_) {
    externalLinks_ = std::make_unique<ExternalLinks>(
        linkPolicy(), [](const QUrl& link) { return QDesktopServices::openUrl(link); });
  }
  return externalLinks_.get();
}

// The dispatcher needs the router and the external links, so it builds both if they are missing.
ActionDispatcher* AppGraph::actions() {
  if (!actions_) {
    actions_ =
        std::make_unique<ActionDispatcher>(router(), externalLinks(), utcClock(platform_.utcNow));
    // "OPEN_RENEW" is a checkout for the account with no product.
    actions_->setRenewal([this](QString accountId) { return renewAccount(std::move(accountId)); });
  }
  return actions_.get();
}

PendingPairCode* AppGraph::pendingPairCode() {
  if (!pendingPairCode_) pendingPairCode_ = std::make_unique<PendingPairCode>();
  return pendingPairCode_.get();
}

// The reader yields no inbox action when AppAction::parse rejects the JSON. Otherwise the action's
// title goes with the parsed AppAction, wrapped in a QVariant.
std::shared_ptr<InboxRepository> AppGraph::inboxRepository() {
  if (!inboxRepository_) {
    // A notification's actions are in-app actions: the screen hands the parsed value back to
    // App.actions when its button is pressed.
    InboxActionReader reader = [](const QJsonObject& json,
                                  const QDateTime& now) -> std::optional<InboxAction> {
      std::optional<AppAction> action = AppAction::parse(json, now);
      if (!action) return std::nullopt;
      return InboxAction{action->title(), QVariant::fromValue(*action)};
    };
    inboxRepository_ =
        std::make_shared<InboxRepository>(api(), std::move(reader), utcClock(platform_.utcNow));
  }
  return inboxRepository_;
}

// The inbox depends on the auth state and is reloaded right after it is built.
InboxController* AppGraph::inbox() {
  if (!inbox_) {
    inbox_ = std::make_unique<InboxController>(authState(), inboxRepository());
    inbox_->reload();
  }
  return inbox_.get();
}

// Commerce calls go through the refreshing api() client, and the repository checks links against
// linkPolicy().
std::shared_ptr<CommerceRepository> AppGraph::commerceRepository() {
  if (!commerceRepository_) {
    commerceRepository_ =
        std::make_shared<CommerceRepository>(api(), linkPolicy(), utcClock(platform_.utcNow));
  }
  return commerceRepository_;
}

// The catalogue holder is reloaded at creation and depends on the auth state.
ProductsProvider* AppGraph::products() {
  if (!products_) {
    products_ = std::make_unique<ProductsProvider>(authState(), commerceRepository());
    products_->reload();
  }
  return products_.get();
}

// remoteConfig is a lambda, so the config holder is built and read only when a checkout asks for
// it. The launcher opens URLs through QDesktopServices, and the version code is fixed when the
// checkout is built.
Checkout* AppGraph::checkout() {
  if (!checkout_) {
    Checkout::Dependencies d;
    d.remoteConfig = [this] { return remoteConfig()->current(); };
    d.repository = commerceRepository();
    d.launcher = [](const QUrl& link) { return QDesktopServices::openUrl(link); };
    d.utcNow = utcClock(platform_.utcNow);
    d.versionCode = versionCode();
    checkout_ = std::make_unique<Checkout>(std::move(d));
  }
  return checkout_.get();
}

// The account repository reads through the refreshing api() client.
std::shared_ptr<AccountRepository> AppGraph::accountRepository() {
  if (!accountRepository_) accountRepository_ = std::make_shared<RemoteAccountRepository>(api());
  return accountRepository_;
}

// The signed-in user's service accounts; reloaded as soon as they are built.
BotAccounts* AppGraph::botAccounts() {
  if (!botAccounts_) {
    botAccounts_ = std::make_unique<BotAccounts>(authState(), accountRepository());
    botAccounts_->reload();
  }
  return botAccounts_.get();
}

// Uses the shared secret backend under the fixed "localSubscriptions" namespace, not the
// environment's namespace. The network client trusts no extra certificates in production and the
// development CAs elsewhere.
std::shared_ptr<SubscriptionRepository> AppGraph::subscriptionRepository() {
  if (!subscriptionRepository_) {
    if (!secretBackend_) secretBackend_ = platform_.secretBackend();
    const bool production = environment().name == AppEnvironmentName::production;
    subscriptionRepository_ = std::make_shared<SubscriptionRepository>(
        std::make_shared<KeystoreSecretStore>(secretBackend_,
                                              QString::fromLatin1(kLocalSubscriptionsNamespace)),
        std::make_shared<NetworkSubscriptionHttp>(production ? QList<QSslCertificate>{}
                                                             : devCaCertificates()),
        utcClock(platform_.utcNow));
  }
  return subscriptionRepository_;
}

SubscriptionsController* AppGraph::subscriptions() {
  if (!subscriptions_) {
    subscriptions_ = std::make_unique<SubscriptionsController>(subscriptionRepository());
    subscriptions_->reload();
  }
  return subscriptions_.get();
}

// Whether loopback hosts are allowed is decided by devLoopbackSubscriptionsAllowed for the current
// environment. The extra CAs are added only outside production.
std::shared_ptr<SubscriptionHttp> AppGraph::guardedSubscriptionClient() {
  if (!guardedSubscriptionClient_) {
    const bool production = environment().name == AppEnvironmentName::production;
    GuardedHttpOptions options;
    options.allowLoopback = devLoopbackSubscriptionsAllowed(production);
    if (!production) options.extraCaCertificates = devCaCertificates();
    guardedSubscriptionClient_ = std::make_shared<GuardedSubscriptionHttp>(std::move(options));
  }
  return guardedSubscriptionClient_;
}

// Unlike the local subscriptions, bot subscriptions are kept in the environment-scoped secret
// store and fetched through the guarded client.
std::shared_ptr<BotSubscriptionRepository> AppGraph::botSubscriptionRepository() {
  if (!botSubscriptionRepository_) {
    botSubscriptionRepository_ = std::make_shared<BotSubscriptionRepository>(
        api(), secretStore(), guardedSubscriptionClient(), utcClock(platform_.utcNow));
  }
  return botSubscriptionRepository_;
}

BotImports* AppGraph::botImports() {
  if (!botImports_) {
    // The hooks are lambdas because selectedAccount() reaches accounts(), which calls botImports()
    // again. Resolving them now would re-enter this accessor before botImports_ is set.
    BotImports::Hooks hooks;
    hooks.selectedAccountId = [this] { return selectedAccount()->accountId(); };
    hooks.disconnect = [this] { return connection()->disconnect(); };
    botImports_ = std::make_unique<BotImports>(authState(), botSubscriptionRepository(), hooks);
    botImports_->reload();
  }
  return botImports_.get();
}

// Building the prompts builds the auth state, subscriptions, pending code, bot accounts and linked
// IDs at once. The current path is read from the router each time it is needed.
AccountPromptsState* AppGraph::accountPrompts() {
  if (!accountPrompts_) {
    AccountPromptsState::Dependencies deps;
    deps.preferences = preferences()->sharedStore();
    deps.user = authState();
    deps.localSubscriptions = subscriptions();
    deps.pendingCode = pendingPairCode();
    deps.botAccounts = botAccounts();
    deps.linkedIds = linkedAccountIds();
    deps.currentPath = [this] { return router()->path(); };
    deps.apiConfigured = apiConfigured();
    deps.utcNow = utcClock(platform_.utcNow);
    accountPrompts_ = std::make_unique<AccountPromptsState>(std::move(deps));
  }
  return accountPrompts_.get();
}

// Linked IDs come from the bot imports and are reloaded on creation.
LinkedAccountIds* AppGraph::linkedAccountIds() {
  if (!linkedAccountIds_) {
    linkedAccountIds_ = std::make_unique<LinkedAccountIds>(botImports());
    linkedAccountIds_->reload();
  }
  return linkedAccountIds_.get();
}

// Combines local subscriptions, auth state and bot imports; reloaded right after it is built.
AccountsProvider* AppGraph::accounts() {
  if (!accounts_) {
    accounts_ = std::make_unique<AccountsProvider>(subscriptions(), authState(), botImports(),
                                                   utcClock(platform_.utcNow));
    accounts_->reload();
  }
  return accounts_.get();
}

SelectionController* AppGraph::accountSelection() {
  if (!accountSelection_) accountSelection_ = std::make_unique<SelectionController>(authState());
  return accountSelection_.get();
}

// Joins the account list with the selection; building it builds accounts(), accountSelection() and
// authState().
SelectedAccount* AppGraph::selectedAccount() {
  if (!selectedAccount_) {
    selectedAccount_ =
        std::make_unique<SelectedAccount>(accounts(), accountSelection(), authState());
  }
  return selectedAccount_.get();
}

// The server list depends on the selected account and both subscription sources, and is reloaded
// at creation.
ServersProvider* AppGraph::servers() {
  if (!servers_) {
    servers_ = std::make_unique<ServersProvider>(selectedAccount(), subscriptions(), botImports());
    servers_->reload();
  }
  return servers_.get();
}

ServerSelectionController* AppGraph::serverSelection() {
  if (!serverSelection_) {
    serverSelection_ = std::make_unique<ServerSelectionController>(selectedAccount());
  }
  return serverSelection_.get();
}

// Joins the server list and the server selection for the selected account.
SelectedServer* AppGraph::selectedServer() {
  if (!selectedServer_) {
    selectedServer_ =
        std::make_unique<SelectedServer>(servers(), serverSelection(), selectedAccount());
  }
  return selectedServer_.get();
}

// Works in either order. If the root's handler already exists, it starts listening now; otherwise
// the startLinkListener hook does it later. std::exchange empties startLink_, so the start link is
// handed over at most once across both paths.
void AppGraph::setLinkSource(SingleInstance* source, std::optional<QUrl> startLink) {
  linkSource_ = source;
  startLink_ = std::move(startLink);
  if (linkHandler_ && linkSource_) {
    linkHandler_->listen(linkSource_.data(), &SingleInstance::linkReceived,
                         std::exchange(startLink_, {}));
  }
}

// SystemDesktopHost is the only host this graph builds; desktopHost_ is declared before
// vpnEngine_, so the host is destroyed after the engine.
DesktopHost& AppGraph::desktopHost() {
  if (!desktopHost_) desktopHost_ = std::make_unique<SystemDesktopHost>();
  return *desktopHost_;
}

// A platform verifier, when present, is returned as is. Otherwise each call builds a new
// TunnelVerifier; vpnEngine() and connection() each call this.
std::function<QCoro::Task<bool>()> AppGraph::tunnelVerifier() {
  if (platform_.tunnelVerifier) return platform_.tunnelVerifier;
  TunnelVerifier::Options options;
  // Demo builds trust the local demo world's authority too; certificate checks stay on.
  options.extraCaCertificates = devCaCertificates();
  return TunnelVerifier(options).asOperation();
}

// The platform factory is tried first. If there is none, or it yields null, the desktop engine is
// built over the desktop host, and the platform clock replaces its default only when one is given.
VpnEngine* AppGraph::vpnEngine() {
  if (!vpnEngine_ && platform_.vpnEngine) vpnEngine_ = platform_.vpnEngine();
  if (!vpnEngine_) {
    DesktopVpnEngine::Options options;
    options.verifier = tunnelVerifier();
    if (platform_.utcNow) options.utcNow = platform_.utcNow;
    vpnEngine_ = std::make_unique<DesktopVpnEngine>(&desktopHost(), std::move(options));
  }
  return vpnEngine_.get();
}

VpnState* AppGraph::vpnState() {
  if (!vpnState_) vpnState_ = std::make_unique<VpnState>(vpnEngine());
  return vpnState_.get();
}

// The status wraps the VPN state, which builds the engine.
VpnStatus* AppGraph::vpnStatus() {
  if (!vpnStatus_) {
    vpnStatus_ = std::make_unique<VpnStatus>(vpnState());
    // The engine's error codes, as they arrive, for the diagnostics report.
    connect(vpnStatus_.get(), &VpnStatus::changed, recentErrors(), [this] {
      // This runs on every change while the error code is non-empty. Connecting through
      // recentErrors() as the context object drops the connection if the list goes first.
      const QString code = vpnStatus_->errorCodeText();
      if (!code.isEmpty()) {
        recentErrors()->record(QStringLiteral("engine ") + code, utcClock(platform_.utcNow)());
      }
    });
  }
  return vpnStatus_.get();
}

// One gate is shared by the probes and the connection controller.
DesktopProbeGate& AppGraph::desktopProbeGate() {
  if (!desktopProbeGate_) desktopProbeGate_ = std::make_unique<DesktopProbeGate>();
  return *desktopProbeGate_;
}

// The auto-reconnect setting is stored in the shared preferences.
AutoReconnectController* AppGraph::autoReconnect() {
  if (!autoReconnect_) autoReconnect_ = std::make_unique<AutoReconnectController>(preferences());
  return autoReconnect_.get();
}

// Favorites are kept in preferences and depend on the auth state.
FavoritesController* AppGraph::favorites() {
  if (!favorites_) favorites_ = std::make_unique<FavoritesController>(preferences(), authState());
  return favorites_.get();
}

namespace {

// The subscriptions the connection and the probes read: the local ones, or those of the linked
// service accounts.
QCoro::Task<QList<LocalSubscription>> accountSubscriptions(SubscriptionsController* local,
                                                           BotImports* bot, bool isLocal) {
  // The bot branch takes the current state without waiting for a load; with no value yet it
  // returns an empty list.
  if (isLocal) co_return co_await local->currentList();
  QList<LocalSubscription> list;
  if (bot->state().value) {
    for (const BotSubscription& linked : *bot->state().value) list.push_back(linked.subscription);
  }
  co_return list;
}

}  // namespace

// A platform probe wins; otherwise probes run through the desktop host and the shared probe gate.
// With no platform clock the service falls back to the system clock.
ProbeController* AppGraph::probes() {
  if (!probes_) {
    ProbeService::Probe probe = platform_.probe;
    if (!probe) {
      probe = [this](QStringList payloads, int seconds) {
        return desktopProbe(desktopHost(), desktopProbeGate(), std::move(payloads), seconds);
      };
    }
    auto service = std::make_shared<ProbeService>(
        std::move(probe),
        platform_.utcNow ? platform_.utcNow : [] { return std::chrono::system_clock::now(); });
    ProbeController::Dependencies deps;
    deps.selectedAccount = [this] { return selectedAccount()->account(); };
    // Shared with connection(): a local account reads the local subscriptions, any other account
    // reads the linked bot subscriptions.
    deps.subscriptions = [this](bool local) {
      return accountSubscriptions(subscriptions(), botImports(), local);
    };
    probes_ = std::make_unique<ProbeController>(std::move(deps), std::move(service));
    // Work for another account or user ends quietly.
    connect(selectedAccount(), &SelectedAccount::idChanged, probes_.get(),
            &ProbeController::rebuild);
    // Only a change of user ID triggers a rebuild. probesUser_ starts empty, so state changes
    // before sign-in do nothing, and signing in as a user with a non-empty ID rebuilds once.
    connect(authState(), &AsyncStateHolder::stateChanged, probes_.get(), [this] {
      const QString user = authState()->userId();
      if (user == probesUser_) return;
      probesUser_ = user;
      probes_->rebuild();
    });
  }
  return probes_.get();
}

// The counts are recomputed whenever the server list or the probes change, and once right away so
// the first reader sees current numbers.
ProbeProgressState* AppGraph::probeProgress() {
  if (!probeProgress_) {
    probeProgress_ = std::make_unique<ProbeProgressState>();
    const auto update = [this] {
      std::vector<Server> all;
      // If the server list has no value yet, the counts are computed over an empty list.
      if (const auto& list = servers()->state().value) all.assign(list->begin(), list->end());
      const ProbeCounts counts = probeCounts(all, probes()->value());
      probeProgress_->set(counts.measured, counts.total, probes()->probing(),
                          probes()->confirming());
    };
    connect(servers(), &AsyncStateHolder::stateChanged, probeProgress_.get(), update);
    connect(probes(), &ProbeController::changed, probeProgress_.get(), update);
    update();
  }
  return probeProgress_.get();
}

// The attempt object is handed to the connection controller when that controller is built.
ConnectionAttempt* AppGraph::connectionAttempt() {
  if (!connectionAttempt_) connectionAttempt_ = std::make_unique<ConnectionAttempt>();
  return connectionAttempt_.get();
}

// Each dependency is a lambda into the graph, so the accounts, servers, probes and remote config
// are resolved when the controller calls them, not when it is built. Only the engine, the gate and
// the verifier are taken now.
ConnectionController* AppGraph::connection() {
  if (!connection_) {
    ConnectionController::Dependencies d;
    d.engine = vpnEngine();
    d.probeGate = &desktopProbeGate();
    d.verifier = tunnelVerifier();
    d.selectedAccount = [this] { return selectedAccount()->account(); };
    // Refreshes the bot imports, then looks up the refreshed entry for this account. It yields
    // nothing when the state is empty, when no entry matches, or when building the account throws
    // FormatError.
    d.refreshBotAccount = [this](Account account) -> QCoro::Task<std::optional<Account>> {
      co_await botImports()->refresh(account.id);
      if (!botImports()->state().value) co_return std::nullopt;
      for (const BotSubscription& linked : *botImports()->state().value) {
        if (linked.accountId() != account.id) continue;
        try {
          co_return linked.account();
        } catch (const FormatError&) {
          co_return std::nullopt;
        }
      }
      co_return std::nullopt;
    };
    // With reload set, a fresh fetch starts before the current config is awaited.
    d.remoteConfig = [this](bool reload) -> QCoro::Task<std::optional<RemoteConfig>> {
      if (reload) remoteConfig()->reload();
      co_return co_await remoteConfig()->current();
    };
    d.subscriptions = [this](bool local) {
      return accountSubscriptions(subscriptions(), botImports(), local);
    };
    // Polls up to 200 times at 50 ms, about 10 seconds, while the list is loading. The QPointer
    // ends the wait if the provider is destroyed. After that it returns whatever is loaded,
    // possibly an empty list.
    d.accountServers = [this]() -> QCoro::Task<std::vector<Server>> {
      // The list of the selected account, once its load has settled.
      QPointer<ServersProvider> list = servers();
      for (int i = 0; i < 200 && list && list->loading(); ++i) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
      }
      std::vector<Server> result;
      if (list && list->state().value) {
        for (const Server& server : *list->state().value) result.push_back(server);
      }
      co_return result;
    };
    d.selectedServer = [this] { return selectedServer()->server(); };
    d.selectServer = [this](const QString& id) { serverSelection()->set(id); };
    d.latencyRefreshRunning = [this] { return probes()->probing(); };
    d.measurements = [this] { return probes()->value(); };
    d.refreshLatencies = [this](std::vector<Server> list, int target) {
      return probes()->refresh(std::move(list), target);
    };
    d.autoReconnect = [this] { return autoReconnect()->value(); };
    d.signedIn = [this] { return authState()->signedIn(); };
    if (platform_.utcNow) d.utcNow = platform_.utcNow;
    connection_ = std::make_unique<ConnectionController>(std::move(d), connectionAttempt());
    // On each state change that leaves an error on the controller, the exception is added to the
    // recent errors with the current UTC time.
    connect(connection_.get(), &AsyncStateHolder::stateChanged, recentErrors(), [this] {
      if (const std::exception_ptr error = connection_->error()) {
        recentErrors()->record(error, utcClock(platform_.utcNow)());
      }
    });
  }
  return connection_.get();
}

// Each call returns a new set of lambdas; they reach members through this graph, so the graph must
// outlive them.
AppRefreshHooks AppGraph::refreshHooks() {
  AppRefreshHooks hooks;
  hooks.restoreAppearance = [this] {
    restoreAppearance(*preferences(), *localeController(), *themeController(), nullptr);
  };
  hooks.signedIn = [this] { return authState()->signedIn(); };
  hooks.invalidateRemoteConfig = [this] { remoteConfig()->reload(); };
  // The caller owns the returned handler; the graph keeps only a QPointer to it, which becomes
  // null once the root destroys it.
  hooks.startLinkListener = [this]() -> std::unique_ptr<QObject> {
    DeepLinkHandler::Actions actions;
    // The listener lives only while the root is mounted, so "mounted" holds for its lifetime.
    actions.mounted = [] { return true; };
    // A link for the screen that is already open keeps that screen, as its state has just
    // taken what the link brought (a pairing code); rebuilding it would drop that.
    const auto show = [this](const QString& location) {
      if (router()->location() != location) router()->go(location);
    };
    actions.pairCodeArrived = [this, show](const QString& code) {
      pendingPairCode()->set(code);
      show(QStringLiteral("/bot"));
    };
    // A failed sign-in lands on the login screen, which offers a new request.
    actions.signInFinished = [show](bool signedIn) {
      show(signedIn ? QStringLiteral("/bot") : QStringLiteral("/login"));
    };
    auto handler =
        std::make_unique<DeepLinkHandler>(environment().authCallback, authState(), actions);
    // The handler is recorded before listening, so a setLinkSource call after this point also
    // finds it and attaches the source.
    linkHandler_ = handler.get();
    if (linkSource_) {
      handler->listen(linkSource_.data(), &SingleInstance::linkReceived,
                      std::exchange(startLink_, {}));
    }
    return handler;
  };
  hooks.invalidateBotAccounts = [this] { botAccounts()->reload(); };
  hooks.invalidateAccounts = [this] { accounts()->reload(); };
  hooks.invalidateInbox = [this] { inbox()->reload(); };
  // The KeepGoing value is passed straight through to the bot imports' due refresh.
  hooks.refreshBotImports = [this](KeepGoing keep) { return botImports()->refreshDue(keep); };
  // The same applies to the local subscriptions' due refresh.
  hooks.refreshSubscriptions = [this](KeepGoing keep) { return subscriptions()->refreshDue(keep); };
  return hooks;
}

// The service's checkout is not part of this build yet: renewing says so through the message bar
// instead of opening anything.
QCoro::Task<> AppGraph::renewAccount(QString accountId) {
  // A renewal is a checkout for the account with no product.
  std::optional<QString> account = std::move(accountId);
  // No product is passed, which is what marks the checkout as a renewal of the given account.
  std::optional<QString> product;
  co_await checkout()->run(std::move(account), std::move(product));
}

// An account flagged as neither a local nor a bot subscription is not refreshed; the task just
// finishes.
QCoro::Task<> AppGraph::refreshAccount(Account account) {
  if (account.isLocalSubscription) {
    co_await subscriptions()->refresh(account.id);
  } else if (account.isBotSubscription) {
    co_await botImports()->refresh(account.id);
  }
}

}  // namespace zelmor
