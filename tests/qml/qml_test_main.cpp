#include <QtQuickTest/quicktest.h>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "app/localization/toolkit_translations.hpp"
#include "test_platform.hpp"

Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

// Each test file gets an engine with its own app graph over stores in a temporary directory.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    translations_.reset();
    // Qt 6.4 does not search the resource root where the module's QML files live by default.
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    graph_ = std::make_unique<zelmor::AppGraph>(zelmor::testEnvironment(),
                                                zelmor::testPlatform(dir_.path()));
    graph_->install(*engine);
    translations_ =
        std::make_unique<zelmor::ToolkitTranslations>(*graph_->localeController(), engine);
  }
  void cleanupTestCase() {
    translations_.reset();
    graph_.reset();
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<zelmor::AppGraph> graph_;
  std::unique_ptr<zelmor::ToolkitTranslations> translations_;
};

QUICK_TEST_MAIN_WITH_SETUP(zelmor_qml, Setup)

#include "qml_test_main.moc"
