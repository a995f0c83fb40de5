// The yardstick of bench_app_start: the smallest Qt Quick window of the same size, on the same
// platform and scene graph, that saves its first frame the way `tindrel --screenshot` does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTextStream>

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(
      "import QtQuick\nWindow { visible: true; width: 1280; height: 800; color: \"#F4F6FC\" }");
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) {
    return 1;
  }
  QObject::connect(
      window, &QQuickWindow::frameSwapped, &app,
      [window, path] {
        const bool ok = window->grabWindow().save(path, "PNG");
        QTextStream(stdout) << (ok ? "screenshot: " : "screenshot failed: ") << path << Qt::endl;
      },
      Qt::SingleShotConnection);
  return app.exec();
}
