#include "app/bootstrap/app_graph.hpp"

#include <QDesktopServices>

#include <utility>

#include "app/qml_modules.hpp"
#include "app/router/route_table.hpp"
#include "core/api/dev_ca_trust.hpp"
#include "core/api/failure_message.hpp"
#include "core/api/http_native_api.hpp"
#include "core/errors/state_error.hpp"
#include "core/remote_config/preferences_config_cache.hpp"
#include "core/settings/restore_appearance.hpp"
#include "core/storage/keystore_secret_store.hpp"

namespace zelmor {
namespace {

QCoro::Task<std::optional<QString>> currentAccessToken(std::shared_ptr<SessionStore> session) {
  co_return session->accessToken();
}

// The platform's UTC wall clock as the service client reads it.
std::function<QDateTime()> utcClock(std::function<std::chrono::system_clock::time_point()> now) {
  return [now = std::move(now)] {
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count(), Qt::UTC);
  };
}

HttpNativeApiOptions apiOptions(const AppEnvironment& environment) {
  HttpNativeApiOptions options;
  // The demo CA is never trusted by a production build, whatever the build options say.
  if (environment.name != AppEnvironmentName::production) {
    options.extraCaCertificates = devCaCertificates();
  }
  return options;
}

}  // namespace

AppGraph::AppGraph(std::optional<AppEnvironment> environment, AppPlatform platform, QObject* parent)
    : AppContext(parent), environment_(std::move(environment)), platform_(std::move(platform)) {}

AppGraph::~AppGraph() = default;

void AppGraph::install(QQmlEngine& engine) {
  importQmlModules();
  AppContext::install(engine);
}

const AppEnvironment& AppGraph::environment() const {
  if (!environment_) throw StateError("Bootstrap required");
  return *environment_;
}

std::shared_ptr<SecretStore> AppGraph::secretStore() {
  if (!secretStore_) {
    if (!secretBackend_) secretBackend_ = platform_.secretBackend();
    secretStore_ =
        std::make_shared<KeystoreSecretStore>(secretBackend_, environment().secretNamespace());
  }
  return secretStore_;
}

std::shared_ptr<InstallationIdentity> AppGraph::installationIdentity() {
  if (!installationIdentity_) {
    installationIdentity_ = std::make_shared<InstallationIdentity>(secretStore());
  }
  return installationIdentity_;
}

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

Feedback* AppGraph::feedback() {
  if (!feedback_) {
    feedback_ = std::make_unique<Feedback>(*localeController(), [](const std::exception_ptr& e) {
      return TextPair{failureMessage(e, false), failureMessage(e, true)};
    });
  }
  return feedback_.get();
}

Navigation* AppGraph::router() {
  if (!router_) router_ = std::make_unique<Navigation>(&RouteTable::isRailDestination);
  return router_.get();
}

Diagnostics* AppGraph::diagnostics() {
  if (!diagnostics_) {
    // A platform without a log folder logs nowhere.
    const QString folder = platform_.logFolder ? platform_.logFolder() : QString();
    diagnostics_ = std::make_unique<Diagnostics>(
        folder, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
  }
  return diagnostics_.get();
}

std::shared_ptr<SessionStore> AppGraph::sessionStore() {
  if (!sessionStore_) {
    sessionStore_ = std::make_shared<SessionStore>(secretStore(), utcClock(platform_.utcNow));
  }
  return sessionStore_;
}

std::shared_ptr<NativeApi> AppGraph::rawApi() {
  if (!rawApi_) {
    rawApi_ = std::make_shared<HttpNativeApi>(
        environment().apiBase, [session = sessionStore()] { return currentAccessToken(session); },
        apiOptions(environment()));
  }
  return rawApi_;
}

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

std::shared_ptr<NativeApi> AppGraph::api() {
  if (!api_) {
    api_ = std::make_shared<HttpNativeApi>(
        environment().apiBase, [auth = authRepository()] { return auth->ensureAccessToken(); },
        apiOptions(environment()));
  }
  return api_;
}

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

RemoteConfigHolder* AppGraph::remoteConfig() {
  if (!remoteConfig_) {
    remoteConfig_ = std::make_unique<RemoteConfigHolder>(configRepository());
    remoteConfig_->reload();
  }
  return remoteConfig_.get();
}

AuthController* AppGraph::authState() {
  if (!authState_) {
    authState_ =
        std::make_unique<AuthController>(authRepository(), environment().apiBase.has_value());
    authState_->build();
  }
  return authState_.get();
}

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

PendingPairCode* AppGraph::pendingPairCode() {
  if (!pendingPairCode_) pendingPairCode_ = std::make_unique<PendingPairCode>();
  return pendingPairCode_.get();
}

void AppGraph::setLinkSource(SingleInstance* source, std::optional<QUrl> startLink) {
  linkSource_ = source;
  startLink_ = std::move(startLink);
  if (linkHandler_ && linkSource_) {
    linkHandler_->listen(linkSource_.data(), &SingleInstance::linkReceived,
                         std::exchange(startLink_, {}));
  }
}

AppRefreshHooks AppGraph::refreshHooks() {
  AppRefreshHooks hooks;
  hooks.restoreAppearance = [this] {
    restoreAppearance(*preferences(), *localeController(), *themeController(), nullptr);
  };
  hooks.signedIn = [this] { return authState()->signedIn(); };
  hooks.invalidateRemoteConfig = [this] { remoteConfig()->reload(); };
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
    linkHandler_ = handler.get();
    if (linkSource_) {
      handler->listen(linkSource_.data(), &SingleInstance::linkReceived,
                      std::exchange(startLink_, {}));
    }
    return handler;
  };
  // The accounts, subscriptions and bot pieces fill in their members here.
  return hooks;
}

}  // namespace zelmor
