#include <QGuiApplication>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// The app's own QML module; the core's and the features' come with the app graph.
Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

// The client's tests need a GUI application (fonts, painting into images) but no display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
