#pragma once

#include <QObject>

class QQmlEngine;

namespace zelmor {

// QML singletons whose one instance the app builds (the app context, a feature's own state):
// the app installs the instance on a QML engine before any QML loads, and the type's `create`
// factory hands it out. Per engine, so tests can run several side by side.
void installSingleton(QQmlEngine& engine, const QMetaObject& type, QObject* instance);
// Stops the process when nothing was installed for `type`: QML that runs without its state
// would show a screen that silently does nothing.
QObject* installedSingleton(QQmlEngine& engine, const QMetaObject& type);

template <class T>
T* installedSingleton(QQmlEngine* engine) {
  return static_cast<T*>(installedSingleton(*engine, T::staticMetaObject));
}

}  // namespace zelmor
