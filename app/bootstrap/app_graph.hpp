#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <memory>
#include <optional>

#include "app/bootstrap/app_platform.hpp"
#include "app/bootstrap/app_refresh_hooks.hpp"
#include "app/config/app_environment.hpp"
#include "core/accounts/account_list.hpp"
#include "core/accounts/server_list.hpp"
#include "core/actions/action_dispatcher.hpp"
#include "core/actions/deep_link_handler.hpp"
#include "core/actions/external_links.hpp"
#include "core/actions/link_policy.hpp"
#include "core/actions/pending_pair_code.hpp"
#include "core/actions/single_instance.hpp"
#include "core/api/native_api.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/auth/auth_repository.hpp"
#include "core/auth/session_store.hpp"
#include "core/commerce/checkout.hpp"
#include "core/commerce/commerce_repository.hpp"
#include "core/commerce/products_provider.hpp"
#include "core/connection/auto_reconnect_controller.hpp"
#include "core/connection/connection_controller.hpp"
#include "core/connection/desktop_probe_gate.hpp"
#include "core/connection/probe_progress.hpp"
#include "core/connection/tunnel_verifier.hpp"
#include "core/connection/vpn_state.hpp"
#include "core/device/installation_identity.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "core/diagnostics/diagnostics_report.hpp"
#include "core/frame/app_context.hpp"
#include "core/inbox/inbox_controller.hpp"
#include "core/inbox/inbox_repository.hpp"
#include "core/frame/license_registry.hpp"
#include "core/navigation/navigation.hpp"
#include "core/remote_config/config_repository.hpp"
#include "core/remote_config/remote_config_holder.hpp"
#include "core/settings/app_preferences.hpp"
#include "core/settings/locale_controller.hpp"
#include "core/settings/theme_controller.hpp"
#include "core/storage/secret_store.hpp"
#include "core/subscriptions/subscription_http.hpp"
#include "core/subscriptions/subscription_repository.hpp"
#include "core/widgets/feedback.hpp"
#include "desktop/desktop_engine/desktop_host.hpp"
#include "desktop/desktop_engine/desktop_vpn_engine.hpp"
#include "features/accounts/data/account_repository.hpp"
#include "features/accounts/domain/bot_accounts.hpp"
#include "features/accounts/presentation/accounts_context.hpp"
#include "features/bot/data/bot_subscription_repository.hpp"
#include "features/bot/domain/bot_imports.hpp"
#include "features/bot/presentation/bot_context.hpp"
#include "features/servers/data/probe_controller.hpp"
#include "features/servers/domain/favorites_controller.hpp"
#include "features/servers/presentation/servers_context.hpp"
#include "features/subscriptions/domain/subscriptions_controller.hpp"
#include "features/subscriptions/presentation/subscriptions_context.hpp"

namespace zelmor {

// The composition root: builds every service and state holder of the app once, on first use,
// with its collaborators passed in through constructors. An accessor here is what the object
// graph calls a provider; "watch" is a signal connection made where a member is built;
// "invalidate" is reload() on a holder; "dispose" is this object's destructor, which destroys the
// members in reverse order of declaration.
//
// It is the app context that screens see (QML's `App`, see core/frame/app_context.hpp): features
// reach the app only through that interface, never through this class.
class AppGraph : public AppContext {
  Q_OBJECT

 public:
  // `environment` is the start-up override; a graph without one refuses environment() with
  // "Bootstrap required".
  AppGraph(std::optional<AppEnvironment> environment, AppPlatform platform,
           QObject* parent = nullptr);
  ~AppGraph() override;

  // Makes this graph the `App` singleton of `engine`, installs the features' own singletons
  // (`Servers`, `Bot`, ...) and registers the QML modules of the core and the features with it;
  // call before loading any QML.
  void install(QQmlEngine& engine);

  const AppPlatform& platform() const { return platform_; }

  // ---- App frame ----
  const AppEnvironment& environment() const;
  std::shared_ptr<SecretStore> secretStore();
  std::shared_ptr<InstallationIdentity> installationIdentity();
  std::shared_ptr<AppPreferences> preferences();
  ThemeController* themeController() override;
  LocaleController* localeController() override;
  Navigation* router() override;
  Feedback* feedback() override;
  // The log file and its folder; the first call starts logging to the file.
  Diagnostics* diagnostics() override;
  // The last connection failures, for the diagnostics report.
  RecentErrors* recentErrors();
  // What the diagnostics report says about this app now.
  DiagnosticsFacts diagnosticsFacts();
  // The licence registry, with the bundled components' licences registered.
  LicenseRegistry* licenses() override;

  // ---- Service client ----
  std::shared_ptr<SessionStore> sessionStore();
  // The API client of the authentication repository: its token is the session's current one
  // and it never refreshes, so a refresh never waits on itself.
  std::shared_ptr<NativeApi> rawApi();
  std::shared_ptr<AuthRepository> authRepository();
  // The API client of every other repository: refreshes the session when needed.
  std::shared_ptr<NativeApi> api();
  std::shared_ptr<ConfigRepository> configRepository();
  RemoteConfigHolder* remoteConfig() override;
  // authStateProvider: the signed-in user; restores the session on first use.
  AuthController* authState() override;
  const LinkPolicy& linkPolicy();
  // Opens web links for screens, through the link policy.
  ExternalLinks* externalLinks() override;
  // Carries out in-app actions; the checkout of a renewal is wired by the catalogue's owner.
  ActionDispatcher* actions() override;
  // Where links handed over by later launches arrive, and the link this launch started with;
  // may be set before or after the root starts listening.
  void setLinkSource(SingleInstance* source, std::optional<QUrl> startLink);
  // pendingPairCodeProvider: pairing codes that arrive by link wait here for the bot screen.
  PendingPairCode* pendingPairCode() override;
  // The build names a service API address.
  bool apiConfigured() const override { return environment_ && environment_->apiBase.has_value(); }
  std::shared_ptr<InboxRepository> inboxRepository();
  // inboxProvider.
  InboxController* inbox() override;
  std::shared_ptr<CommerceRepository> commerceRepository();
  // productsProvider.
  ProductsProvider* products() override;
  // launchCheckout.
  Checkout* checkout() override;

  // ---- Accounts, subscriptions and servers ----
  std::shared_ptr<AccountRepository> accountRepository();
  // botAccountsProvider: the signed-in user's service accounts.
  BotAccounts* botAccounts();
  // The local subscriptions' repository: namespace "localSubscriptions", the ordinary client.
  std::shared_ptr<SubscriptionRepository> subscriptionRepository();
  // subscriptionsProvider.
  SubscriptionsController* subscriptions();
  // pinnedSubscriptionClient: the guarded client of bot-linked subscriptions.
  std::shared_ptr<SubscriptionHttp> guardedSubscriptionClient();
  std::shared_ptr<BotSubscriptionRepository> botSubscriptionRepository();
  // botImportsProvider.
  BotImports* botImports();
  // The welcome and new-account prompts over the shell.
  AccountPromptsState* accountPrompts();
  // linkedAccountIdsProvider, accountsProvider, accountSelectionProvider, selectedAccountProvider.
  LinkedAccountIds* linkedAccountIds();
  AccountsProvider* accounts() override;
  SelectionController* accountSelection() override;
  SelectedAccount* selectedAccount() override;
  // serversProvider, serverSelectionProvider, selectedServerProvider.
  ServersProvider* servers() override;
  ServerSelectionController* serverSelection() override;
  SelectedServer* selectedServer() override;

  // ---- Connection ----
  // The native host: launches the bridge and names it for probes.
  DesktopHost& desktopHost();
  // vpnEngineProvider: one desktop engine for the whole app, disposed with the graph.
  VpnEngine* vpnEngine();
  // vpnStateProvider and vpnStatusProvider.
  VpnState* vpnState() override;
  VpnStatus* vpnStatus() override;
  // tunnelVerifierProvider: the operation that proves internet access through the tunnel.
  std::function<QCoro::Task<bool>()> tunnelVerifier();
  DesktopProbeGate& desktopProbeGate();
  AutoReconnectController* autoReconnect() override;
  FavoritesController* favorites();
  // probesProvider: latencies of the selected account's servers.
  ProbeController* probes();
  // Fetches the account's subscription again from its source (link or bot).
  QCoro::Task<> refreshAccount(Account account);
  // Renews a service account through the service's checkout.
  QCoro::Task<> renewAccount(QString accountId);
  // connectionProvider and connectionAttemptProvider.
  ConnectionController* connection() override;
  ConnectionAttempt* connectionAttempt() override;
  ProbeProgressState* probeProgress() override;

  // What the app root runs on its timers and lifecycle changes; members of pieces that are not
  // part of the build yet stay empty and their steps are skipped.
  AppRefreshHooks refreshHooks();

 private:
  std::optional<AppEnvironment> environment_;
  AppPlatform platform_;

  std::shared_ptr<SecretBackend> secretBackend_;
  std::shared_ptr<SecretStore> secretStore_;
  std::shared_ptr<InstallationIdentity> installationIdentity_;
  std::shared_ptr<AppPreferences> preferences_;
  std::unique_ptr<ThemeController> themeController_;
  std::unique_ptr<LocaleController> localeController_;
  std::unique_ptr<Feedback> feedback_;
  std::unique_ptr<Navigation> router_;
  std::unique_ptr<Diagnostics> diagnostics_;
  std::unique_ptr<RecentErrors> recentErrors_;
  std::unique_ptr<LicenseRegistry> licenses_;

  std::shared_ptr<SessionStore> sessionStore_;
  std::shared_ptr<NativeApi> rawApi_;
  std::shared_ptr<AuthRepository> authRepository_;
  std::shared_ptr<NativeApi> api_;
  std::shared_ptr<ConfigRepository> configRepository_;
  std::unique_ptr<RemoteConfigHolder> remoteConfig_;
  std::unique_ptr<AuthController> authState_;
  std::optional<LinkPolicy> linkPolicy_;
  QPointer<SingleInstance> linkSource_;
  std::optional<QUrl> startLink_;
  QPointer<DeepLinkHandler> linkHandler_;
  std::unique_ptr<ExternalLinks> externalLinks_;
  std::unique_ptr<ActionDispatcher> actions_;
  std::unique_ptr<PendingPairCode> pendingPairCode_;
  std::shared_ptr<InboxRepository> inboxRepository_;
  std::unique_ptr<InboxController> inbox_;
  std::shared_ptr<CommerceRepository> commerceRepository_;
  std::unique_ptr<ProductsProvider> products_;
  std::unique_ptr<Checkout> checkout_;

  std::shared_ptr<AccountRepository> accountRepository_;
  std::unique_ptr<BotAccounts> botAccounts_;
  std::shared_ptr<SubscriptionRepository> subscriptionRepository_;
  std::unique_ptr<SubscriptionsController> subscriptions_;
  std::shared_ptr<SubscriptionHttp> guardedSubscriptionClient_;
  std::shared_ptr<BotSubscriptionRepository> botSubscriptionRepository_;
  std::unique_ptr<BotImports> botImports_;
  std::unique_ptr<LinkedAccountIds> linkedAccountIds_;
  std::unique_ptr<AccountsProvider> accounts_;
  std::unique_ptr<SelectionController> accountSelection_;
  std::unique_ptr<SelectedAccount> selectedAccount_;
  std::unique_ptr<AccountPromptsState> accountPrompts_;
  std::unique_ptr<ServersProvider> servers_;
  std::unique_ptr<ServerSelectionController> serverSelection_;
  std::unique_ptr<SelectedServer> selectedServer_;
  // The engine needs the host until it is disposed, so the host is declared first.
  std::unique_ptr<DesktopHost> desktopHost_;
  std::unique_ptr<DesktopProbeGate> desktopProbeGate_;
  std::unique_ptr<VpnEngine> vpnEngine_;
  std::unique_ptr<VpnState> vpnState_;
  std::unique_ptr<VpnStatus> vpnStatus_;
  std::unique_ptr<AutoReconnectController> autoReconnect_;
  std::unique_ptr<FavoritesController> favorites_;
  std::unique_ptr<ProbeController> probes_;
  QString probesUser_;
  std::unique_ptr<ConnectionAttempt> connectionAttempt_;
  std::unique_ptr<ProbeProgressState> probeProgress_;
  std::unique_ptr<ConnectionController> connection_;

  // The features' own QML singletons, built on the first install.
  std::unique_ptr<AccountsContext> accountsContext_;
  std::unique_ptr<SubscriptionsContext> subscriptionsContext_;
  std::unique_ptr<BotContext> botContext_;
  std::unique_ptr<ServersContext> serversContext_;
};

}  // namespace zelmor
