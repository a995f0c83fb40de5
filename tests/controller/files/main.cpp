#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/PrivateXdgFolders.h"

// Dialogs and the clipboard need a GUI application; the offscreen platform gives one without a
// display. Every run gets its own XDG folders, so nothing of the developer's is read or changed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tindrel::testing::PrivateXdgFolders folders;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The widget dialogs, whatever platform theme the machine has, so tests can drive them.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
