#include <gtest/gtest.h>

#include <QCoreApplication>

// The store is a QObject that posts its settlement passes to the event loop, so the tests need
// an application object; they drain its queue explicitly instead of waiting.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
