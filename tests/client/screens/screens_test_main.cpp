#include <QCoreApplication>

#include <gtest/gtest.h>

// Screen-side C++ runs on one Qt event loop; the QR reader hands work to the thread pool.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
