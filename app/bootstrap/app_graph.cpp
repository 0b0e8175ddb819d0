#include "app/bootstrap/app_graph.hpp"

#include <QQmlEngine>

#include <utility>

#include "app/router/app_router.hpp"
#include "core/api/failure_message.hpp"
#include "core/errors/state_error.hpp"
#include "core/settings/restore_appearance.hpp"
#include "core/storage/keystore_secret_store.hpp"

namespace zelmor {
namespace {

// The engine property through which the QML singleton factory finds its graph; per engine, so
// tests can run several graphs side by side.
constexpr const char* kEngineProperty = "zelmorAppGraph";

}  // namespace

AppGraph::AppGraph(std::optional<AppEnvironment> environment, AppPlatform platform, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), platform_(std::move(platform)) {}

AppGraph::~AppGraph() = default;

AppGraph* AppGraph::create(QQmlEngine* qml, QJSEngine*) {
  auto* graph = qml->property(kEngineProperty).value<AppGraph*>();
  if (graph == nullptr) {
    qFatal("The app graph must be installed on the QML engine before QML is loaded");
  }
  // The graph belongs to whoever built it, never to the JavaScript engine.
  QJSEngine::setObjectOwnership(graph, QJSEngine::CppOwnership);
  return graph;
}

void AppGraph::install(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue(this));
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

AppRouter* AppGraph::router() {
  if (!router_) router_ = std::make_unique<AppRouter>();
  return router_.get();
}

AppRefreshHooks AppGraph::refreshHooks() {
  AppRefreshHooks hooks;
  hooks.restoreAppearance = [this] {
    restoreAppearance(*preferences(), *localeController(), *themeController(), nullptr);
  };
  // The service client, accounts, subscriptions and bot pieces fill in their members here.
  return hooks;
}

}  // namespace zelmor
