/*
 * Stores one QObject per type on a QML engine as a dynamic engine property named after the class,
 * and reads it back for the type's QML factory. The install must come before the first read, or
 * the process stops.
 */
#include "core/frame/installed_singleton.hpp"

#include <QQmlEngine>

namespace zelmor {
namespace {

QByteArray engineProperty(const QMetaObject& type) {
  return QByteArrayLiteral("zelmorSingleton:") + type.className();
}

}  // namespace

void installSingleton(QQmlEngine& engine, const QMetaObject& type, QObject* instance) {
  // Installing again for the same type on the same engine replaces the earlier instance.
  engine.setProperty(engineProperty(type).constData(), QVariant::fromValue(instance));
}

QObject* installedSingleton(QQmlEngine& engine, const QMetaObject& type) {
  auto* instance = engine.property(engineProperty(type).constData()).value<QObject*>();
  if (instance == nullptr) {
    qFatal("%s must be installed on the QML engine before QML is loaded", type.className());
  }
  // The instance belongs to whoever built it, never to the JavaScript engine.
  QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

}  // namespace zelmor
