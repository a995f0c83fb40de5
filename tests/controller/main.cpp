#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/TempDir.h"

// The model reads and writes preferences and its support folder under the XDG folders; every run
// gets its own, so nothing of the developer's is read or changed. The clipboard needs a GUI
// application, which the offscreen platform gives without a display.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tindrel::testing::TempDir home;
  const std::string data = (home / "data").string();
  const std::string config = (home / "config").string();
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Harrowmead"));
  QCoreApplication::setApplicationName(QStringLiteral("TindrelControllerTests"));
  return RUN_ALL_TESTS();
}
