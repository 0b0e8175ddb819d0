/*
 * Connects the abstract app context to QML: the singleton factory returns the instance installed
 * on that engine, and the version getters expose the build's version constants.
 */
#include "core/frame/app_context.hpp"

#include <QQmlEngine>

#include "core/frame/installed_singleton.hpp"
#include "zelmor/version.hpp"

namespace zelmor {
AppContext* AppContext::create(QQmlEngine* qml, QJSEngine*) {
  return installedSingleton<AppContext>(qml);
}

void AppContext::install(QQmlEngine& engine) {
  installSingleton(engine, AppContext::staticMetaObject, this);
}

QString AppContext::version() const {
  // Builds the text from the constant's data pointer and length, so it reads exactly that many
  // characters and needs no terminating null.
  return QString::fromLatin1(kAppVersion.data(), qsizetype(kAppVersion.size()));
}

int AppContext::versionCode() const {
  return kAppVersionCode;
}

}  // namespace zelmor
