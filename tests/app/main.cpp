#include <gtest/gtest.h>

#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <cstdlib>

#include "support/PrivateXdgFolders.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

// Read by LeakSanitizer when the suite runs under AddressSanitizer. Qt 6.4's software scene graph
// keeps the textures of Image items (and the pixels behind them) past the window that drew them;
// they show as leaks inside Qt's GUI and Quick libraries. Leaks of objects this project allocates
// are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Gui.so\nleak:libQt6Quick.so\n";
}

// The shell under the offscreen platform with the software scene graph; preferences and data
// under folders of this run's own.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tindrel::testing::PrivateXdgFolders folders;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tindrel"));
  QApplication::setApplicationName(QStringLiteral("TindrelAppTests"));
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
