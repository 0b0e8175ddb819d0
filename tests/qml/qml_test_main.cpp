#include <QtQuickTest/quicktest.h>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "test_platform.hpp"

Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

// Each test file gets an engine with its own app graph over stores in a temporary directory.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    graph_ = std::make_unique<zelmor::AppGraph>(zelmor::AppEnvironment::fromDefines(),
                                                zelmor::testPlatform(dir_.path()));
    graph_->install(*engine);
  }
  void cleanupTestCase() { graph_.reset(); }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<zelmor::AppGraph> graph_;
};

QUICK_TEST_MAIN_WITH_SETUP(zelmor_qml, Setup)

#include "qml_test_main.moc"
