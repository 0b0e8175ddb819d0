#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include "app/zelmor_app.hpp"

Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Zelmor"));
  QGuiApplication::setOrganizationName(QStringLiteral("Zelmor"));
  QGuiApplication::setApplicationVersion(QStringLiteral("0.13.3"));
  zelmor::ZelmorApp root;
  if (!root.start()) return 1;
  return QGuiApplication::exec();
}
