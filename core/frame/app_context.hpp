#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace zelmor {

class AuthController;
class Diagnostics;
class ExternalLinks;
class Feedback;
class LocaleController;
class Navigation;
class PendingPairCode;
class RemoteConfigHolder;
class ThemeController;

// What every screen may use of the app: navigation, the current session, links opened through
// the link policy, messages, appearance and configuration. The app's composition root
// implements it; features see only this, never the root itself.
//
// QML reaches it as the singleton `App` (App.router, App.auth, App.links, ...).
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
  Q_PROPERTY(zelmor::PendingPairCode* pendingPairCode READ pendingPairCode CONSTANT)
  Q_PROPERTY(zelmor::Diagnostics* diagnostics READ diagnostics CONSTANT)
  Q_PROPERTY(bool apiConfigured READ apiConfigured CONSTANT)
  // The app's version text and version code, from the build's one version.
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(int versionCode READ versionCode CONSTANT)
  Q_MOC_INCLUDE("core/actions/external_links.hpp")
  Q_MOC_INCLUDE("core/actions/pending_pair_code.hpp")
  Q_MOC_INCLUDE("core/auth/auth_controller.hpp")
  Q_MOC_INCLUDE("core/diagnostics/diagnostics.hpp")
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
  // Pairing codes that arrive by link wait here for the screen that redeems them.
  virtual PendingPairCode* pendingPairCode() = 0;
  virtual Diagnostics* diagnostics() = 0;
  // The build names a service API address.
  virtual bool apiConfigured() const = 0;
  QString version() const;
  int versionCode() const;
};

}  // namespace zelmor
