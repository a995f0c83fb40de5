#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/PrivateXdgFolders.h"

// The model reads and writes preferences and its support folder under the XDG folders; every run
// gets its own, so nothing of the developer's is read or changed. The clipboard needs a GUI
// application, which the offscreen platform gives without a display.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tindrel::testing::PrivateXdgFolders folders;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Harrowmead"));
  QCoreApplication::setApplicationName(QStringLiteral("TindrelControllerTests"));
  return RUN_ALL_TESTS();
}
