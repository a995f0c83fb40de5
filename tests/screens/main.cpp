#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

// The screens under the offscreen platform with the software scene graph.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
