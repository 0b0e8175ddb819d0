#include <QCoreApplication>

#include <gtest/gtest.h>

// The inbox and catalogue data need only the event loop; they link the core alone.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
