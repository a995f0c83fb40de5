/*
 * Drives a Qt Quick window from plain code, by waiting for one drawn frame and by searching the
 * item tree.
 */
#include "QuickFrames.h"

#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>

namespace tindrel::bench {

bool waitForFrame(QQuickWindow* window) {
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.exit(1); });
  QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] { loop.exit(0); });
  limit.start(std::chrono::seconds(10));
  // Requested after connecting; an unchanged window would otherwise draw nothing and the wait
  // would time out.
  window->update();
  return loop.exec() == 0;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  // Depth first, parents before children.
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

}  // namespace tindrel::bench
