#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <memory>
#include <optional>

#include "app/bootstrap/app_platform.hpp"
#include "app/bootstrap/app_refresh_hooks.hpp"
#include "app/config/app_environment.hpp"
#include "app/router/app_router.hpp"
#include "core/device/installation_identity.hpp"
#include "core/settings/app_preferences.hpp"
#include "core/settings/locale_controller.hpp"
#include "core/settings/theme_controller.hpp"
#include "core/storage/secret_store.hpp"
#include "core/widgets/feedback.hpp"

class QQmlEngine;
class QJSEngine;

namespace zelmor {

// The composition root: builds every service and state holder of the app once, on first use,
// with its collaborators passed in through constructors. An accessor here is what the object
// graph calls a provider; "watch" is a signal connection made where a member is built;
// "invalidate" is reload() on a holder; "dispose" is this object's destructor, which destroys the
// members in reverse order of declaration.
//
// QML reaches the graph as the singleton `App` (App.theme, App.locale, App.router, ...).
class AppGraph : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON
  Q_PROPERTY(zelmor::ThemeController* theme READ themeController CONSTANT)
  Q_PROPERTY(zelmor::LocaleController* locale READ localeController CONSTANT)
  Q_PROPERTY(zelmor::AppRouter* router READ router CONSTANT)
  Q_PROPERTY(zelmor::Feedback* feedback READ feedback CONSTANT)

 public:
  // `environment` is the start-up override; a graph without one refuses environment() with
  // "Bootstrap required".
  AppGraph(std::optional<AppEnvironment> environment, AppPlatform platform,
           QObject* parent = nullptr);
  ~AppGraph() override;

  // The QML singleton factory: hands out the graph installed on that engine (see install()).
  static AppGraph* create(QQmlEngine* qml, QJSEngine* js);
  // Makes this graph the `App` singleton of `engine`; call before loading any QML.
  void install(QQmlEngine& engine);

  const AppPlatform& platform() const { return platform_; }

  // ---- App frame ----
  const AppEnvironment& environment() const;
  std::shared_ptr<SecretStore> secretStore();
  std::shared_ptr<InstallationIdentity> installationIdentity();
  std::shared_ptr<AppPreferences> preferences();
  ThemeController* themeController();
  LocaleController* localeController();
  AppRouter* router();
  Feedback* feedback();

  // ---- Service client ----
  // sessionStore, rawApi, authRepository, api, configRepository, remoteConfig, linkPolicy,
  // commerceRepository and inboxRepository are added here by their owners, each built lazily
  // from the members above.

  // ---- Accounts, servers and connection ----
  // accountRepository, the account, subscription, bot, server and connection holders and
  // vpnEngine are added here by their owners.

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
  std::unique_ptr<AppRouter> router_;
};

}  // namespace zelmor
