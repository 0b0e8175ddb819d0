#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace zelmor {

class AccountsProvider;
class Checkout;
class InboxController;
class ProductsProvider;
class ActionDispatcher;
class AuthController;
class AutoReconnectController;
class ConnectionAttempt;
class ConnectionController;
class ProbeProgressState;
class SelectedAccount;
class SelectedServer;
class SelectionController;
class ServerSelectionController;
class ServersProvider;
class VpnState;
class VpnStatus;
class Diagnostics;
class ExternalLinks;
class Feedback;
class LicenseRegistry;
class LocaleController;
class Navigation;
class PendingPairCode;
class RemoteConfigHolder;
class ThemeController;

// What every screen may use of the app: navigation, the current session, links opened through
// the link policy, messages, appearance and configuration, and the state that screens of several
// features share (the accounts and servers in use, the connection). The app's composition root
// implements it; features see only this, never the root itself.
//
// QML reaches it as the singleton `App` (App.router, App.auth, App.connection, ...).
//
// Which holder goes where: a holder that screens of more than one feature read is a core type
// (core/accounts, core/connection, ...) and has its accessor here. A holder that belongs to one
// feature stays in that feature, and the feature's QML module exposes it through a singleton of
// its own (e.g. `Servers.probes` of Zelmor.Servers) that the app builds and installs with
// installSingleton. The app graph builds both kinds; this interface never names a feature type.
class AppContext : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON
  Q_PROPERTY(zelmor::ThemeController* theme READ themeController CONSTANT)
  Q_PROPERTY(zelmor::LocaleController* locale READ localeController CONSTANT)
  Q_PROPERTY(zelmor::Navigation* router READ router CONSTANT)
  Q_PROPERTY(zelmor::Feedback* feedback READ feedback CONSTANT)
  Q_PROPERTY(zelmor::AuthController* auth READ authState CONSTANT)
  Q_PROPERTY(zelmor::RemoteConfigHolder* remoteConfig READ remoteConfig CONSTANT)
  Q_PROPERTY(zelmor::ExternalLinks* links READ externalLinks CONSTANT)
  Q_PROPERTY(zelmor::ActionDispatcher* actions READ actions CONSTANT)
  Q_PROPERTY(zelmor::PendingPairCode* pendingPairCode READ pendingPairCode CONSTANT)
  Q_PROPERTY(zelmor::Diagnostics* diagnostics READ diagnostics CONSTANT)
  Q_PROPERTY(zelmor::LicenseRegistry* licenses READ licenses CONSTANT)
  Q_PROPERTY(bool apiConfigured READ apiConfigured CONSTANT)
  Q_PROPERTY(zelmor::AccountsProvider* accounts READ accounts CONSTANT)
  Q_PROPERTY(zelmor::SelectionController* accountSelection READ accountSelection CONSTANT)
  Q_PROPERTY(zelmor::SelectedAccount* selectedAccount READ selectedAccount CONSTANT)
  Q_PROPERTY(zelmor::ServersProvider* servers READ servers CONSTANT)
  Q_PROPERTY(zelmor::ServerSelectionController* serverSelection READ serverSelection CONSTANT)
  Q_PROPERTY(zelmor::SelectedServer* selectedServer READ selectedServer CONSTANT)
  Q_PROPERTY(zelmor::VpnState* vpnState READ vpnState CONSTANT)
  Q_PROPERTY(zelmor::VpnStatus* vpnStatus READ vpnStatus CONSTANT)
  Q_PROPERTY(zelmor::AutoReconnectController* autoReconnect READ autoReconnect CONSTANT)
  Q_PROPERTY(zelmor::ConnectionController* connection READ connection CONSTANT)
  Q_PROPERTY(zelmor::ConnectionAttempt* connectionAttempt READ connectionAttempt CONSTANT)
  Q_PROPERTY(zelmor::ProbeProgressState* probeProgress READ probeProgress CONSTANT)
  Q_PROPERTY(zelmor::InboxController* inbox READ inbox CONSTANT)
  Q_PROPERTY(zelmor::ProductsProvider* products READ products CONSTANT)
  Q_PROPERTY(zelmor::Checkout* checkout READ checkout CONSTANT)
  // The app's version text and version code, from the build's one version.
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(int versionCode READ versionCode CONSTANT)
  Q_MOC_INCLUDE("core/accounts/account_list.hpp")
  Q_MOC_INCLUDE("core/accounts/server_list.hpp")
  Q_MOC_INCLUDE("core/connection/auto_reconnect_controller.hpp")
  Q_MOC_INCLUDE("core/connection/connection_controller.hpp")
  Q_MOC_INCLUDE("core/connection/probe_progress.hpp")
  Q_MOC_INCLUDE("core/connection/vpn_state.hpp")
  Q_MOC_INCLUDE("core/actions/action_dispatcher.hpp")
  Q_MOC_INCLUDE("core/actions/external_links.hpp")
  Q_MOC_INCLUDE("core/actions/pending_pair_code.hpp")
  Q_MOC_INCLUDE("core/auth/auth_controller.hpp")
  Q_MOC_INCLUDE("core/commerce/checkout.hpp")
  Q_MOC_INCLUDE("core/commerce/products_provider.hpp")
  Q_MOC_INCLUDE("core/inbox/inbox_controller.hpp")
  Q_MOC_INCLUDE("core/diagnostics/diagnostics.hpp")
  Q_MOC_INCLUDE("core/frame/license_registry.hpp")
  Q_MOC_INCLUDE("core/navigation/navigation.hpp")
  Q_MOC_INCLUDE("core/remote_config/remote_config_holder.hpp")
  Q_MOC_INCLUDE("core/settings/locale_controller.hpp")
  Q_MOC_INCLUDE("core/settings/theme_controller.hpp")
  Q_MOC_INCLUDE("core/widgets/feedback.hpp")

 public:
  using QObject::QObject;

  // The QML singleton factory: hands out the context installed on that engine.
  static AppContext* create(QQmlEngine* qml, QJSEngine* js);
  // Makes this context the `App` singleton of `engine`; call before loading any QML.
  void install(QQmlEngine& engine);

  virtual ThemeController* themeController() = 0;
  virtual LocaleController* localeController() = 0;
  virtual Navigation* router() = 0;
  virtual Feedback* feedback() = 0;
  // The signed-in user; restores the session on first use.
  virtual AuthController* authState() = 0;
  virtual RemoteConfigHolder* remoteConfig() = 0;
  // Opens web links for screens, through the link policy.
  virtual ExternalLinks* externalLinks() = 0;
  // Carries out the in-app actions of notifications, with the link confirmation.
  virtual ActionDispatcher* actions() = 0;
  // Pairing codes that arrive by link wait here for the screen that redeems them.
  virtual PendingPairCode* pendingPairCode() = 0;
  virtual Diagnostics* diagnostics() = 0;
  // The licences the licence page lists.
  virtual LicenseRegistry* licenses() = 0;
  // The build names a service API address.
  virtual bool apiConfigured() const = 0;

  // The accounts usable on this device, the one chosen and the one in use.
  virtual AccountsProvider* accounts() = 0;
  virtual SelectionController* accountSelection() = 0;
  virtual SelectedAccount* selectedAccount() = 0;
  // The servers of the account in use, the one chosen and the one in use.
  virtual ServersProvider* servers() = 0;
  virtual ServerSelectionController* serverSelection() = 0;
  virtual SelectedServer* selectedServer() = 0;
  // The tunnel's state as the engine reports it, and as screens show it.
  virtual VpnState* vpnState() = 0;
  virtual VpnStatus* vpnStatus() = 0;
  virtual AutoReconnectController* autoReconnect() = 0;
  // Connecting and disconnecting, and the attempt in progress.
  virtual ConnectionController* connection() = 0;
  virtual ConnectionAttempt* connectionAttempt() = 0;
  // How far the latency measurement of the account's servers has come.
  virtual ProbeProgressState* probeProgress() = 0;
  // The signed-in user's notifications (inboxProvider).
  virtual InboxController* inbox() = 0;
  // The catalogue (productsProvider) and the checkout through the service's bot.
  virtual ProductsProvider* products() = 0;
  virtual Checkout* checkout() = 0;

  QString version() const;
  int versionCode() const;
};

}  // namespace zelmor
