#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace zelmor {

// What a location resolves to: the screen to build (a QML file of a module, by URL), the
// properties the page is created with, and whether it is a rail destination (switched to
// without a page transition). An unknown location resolves to the error page.
struct RouteMatch {
  QString path;
  QString module;  // "Zelmor.Auth"
  QString screen;  // "LoginPage"
  QVariantMap properties;
  bool rail = false;
  bool found = false;

  // qrc:/qt/qml/Zelmor/Auth/LoginPage.qml
  QUrl url() const;
  QVariantMap toVariant() const;
};

// The app's one route table: every screen is reached by path, and the table says which screen a
// path shows and how the location's parameters become the page's properties. The shell reads it
// through the QML singleton `Routes`.
class RouteTable : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Routes)
  QML_SINGLETON

 public:
  using QObject::QObject;

  static RouteMatch resolve(const QString& location);
  static bool isRailDestination(const QString& path);

  // {"path", "url", "screen", "properties", "rail", "found"}
  Q_INVOKABLE QVariantMap page(const QString& location) const {
    return resolve(location).toVariant();
  }
};

}  // namespace zelmor
