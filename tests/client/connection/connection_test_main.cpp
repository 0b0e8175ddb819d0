#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Connection tests run their engines, fake bridges and coroutines on one Qt event loop.
int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
