#include "core/frame/app_context.hpp"

#include <QQmlEngine>

#include "zelmor/version.hpp"

namespace zelmor {
namespace {

// The engine property through which the QML singleton factory finds its context; per engine, so
// tests can run several side by side.
constexpr const char* kEngineProperty = "zelmorAppContext";

}  // namespace

AppContext* AppContext::create(QQmlEngine* qml, QJSEngine*) {
  auto* context = qml->property(kEngineProperty).value<AppContext*>();
  if (context == nullptr) {
    qFatal("The app context must be installed on the QML engine before QML is loaded");
  }
  // The context belongs to whoever built it, never to the JavaScript engine.
  QJSEngine::setObjectOwnership(context, QJSEngine::CppOwnership);
  return context;
}

void AppContext::install(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue(this));
}

QString AppContext::version() const {
  return QString::fromLatin1(kAppVersion.data(), qsizetype(kAppVersion.size()));
}

int AppContext::versionCode() const {
  return kAppVersionCode;
}

}  // namespace zelmor
