#pragma once

#include <QString>

class QQuickItem;
class QQuickWindow;

namespace tindrel::bench {

// Runs the event loop until the window has drawn a frame; false after 10 s.
bool waitForFrame(QQuickWindow* window);

// The first item under `item` (itself included) whose objectName is `name`.
QQuickItem* findItem(QQuickItem* item, const QString& name);

}  // namespace tindrel::bench
