/*
 * Starts the client: it sets the application identity, allows one running instance, registers the
 * URL scheme, then builds and starts the app root and gives it the instance as its link source
 * before entering the event loop.
 */
#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include "app/zelmor_app.hpp"
#include "core/actions/single_instance.hpp"
#include "core/actions/url_scheme_registration.hpp"
#include "zelmor/version.hpp"

Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Zelmor"));
  QGuiApplication::setOrganizationName(QStringLiteral("Zelmor"));
  QGuiApplication::setApplicationVersion(
      QString::fromLatin1(zelmor::kAppVersion.data(), qsizetype(zelmor::kAppVersion.size())));
  // One window per user: a second launch hands its link to the running app and ends.
  const auto startLink = zelmor::SingleInstance::linkFromArguments(QGuiApplication::arguments());
  zelmor::SingleInstance instance(zelmor::SingleInstance::defaultServerName());
  // A failed claim ends this process with exit code 0, not as an error.
  if (!instance.claim(startLink)) return 0;
  zelmor::registerUrlScheme(QGuiApplication::applicationFilePath().toStdString());
  zelmor::ZelmorApp root;
  if (!root.start()) return 1;
  if (root.graph()) root.graph()->setLinkSource(&instance, startLink);
  return QGuiApplication::exec();
}
