#include <gtest/gtest.h>

#include <QCoreApplication>

// Service tests run their coroutines and local servers on one Qt event loop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
