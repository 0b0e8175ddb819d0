#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// The frame's tests need a GUI application (fonts, painting into images) but no display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
