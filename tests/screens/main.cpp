#include <gtest/gtest.h>

#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <cstdlib>

#include "support/PrivateXdgFolders.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

// The screens under the offscreen platform with the software scene graph. The port tests build
// a real transfer model, which keeps preferences and files under the XDG folders: every run gets
// its own, so nothing of the developer's is read or changed. The application is the widgets one
// the product runs as, since the window tests click through Qt Test, which takes it for one.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tindrel::testing::PrivateXdgFolders folders;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Harrowmead"));
  QCoreApplication::setApplicationName(QStringLiteral("TindrelScreensTests"));
  return RUN_ALL_TESTS();
}
