/*
 * Wraps a piece of QML in a window and lets tests ask what that window shows. Both constructors
 * put together a whole QML document and hand it to make(), which leaves either a window or an
 * error text. The lookups start from that window and answer null, false or an empty string without
 * one, so a test asserts window() before it trusts a negative answer. snapshot() is separate: it
 * builds progress data for the transfer views.
 */
#include "screens/ScreenHarness.h"

#include <QTest>
#include <functional>

namespace tindrel::screens::testing {

namespace {
const QString kImports = QStringLiteral(
    "import QtQuick\nimport QtQuick.Layouts\nimport Tindrel.App\nimport Tindrel.Screens\n");
}  // namespace

// The margin is 28 on each side, hence the 56: a window 1000 wide gives a column 944 wide. The
// caller's QML goes in by the last arg(), since each call replaces the lowest place marker in the
// text so far and would also replace one inside that QML.
ScreenHarness::ScreenHarness(const QString& qml, int width, int height,
                             const std::function<void(QQmlEngine&)>& prepare) {
  make(kImports +
           QStringLiteral(
               "Window { width: %1; height: %2; visible: true; color: Corvalith.canvas\n"
               "  Flickable { anchors.fill: parent; contentHeight: holder.implicitHeight + 56\n"
               "    ColumnLayout { id: holder; x: 28; y: 28; width: parent.width - 56\n%3\n } } }")
               .arg(width)
               .arg(height)
               .arg(qml),
       prepare);
}

ScreenHarness::ScreenHarness(const QString& qml, QSize window, QRect area, QRect column,
                             const std::function<void(QQmlEngine&)>& prepare) {
  // Both rectangles are in window coordinates, but the column is placed inside the scrolling area.
  // An area at (240, 80) with a column at (268, 108) gives an inset of (28, 28). The column's
  // height is not used: its content decides it.
  const QPoint inset = column.topLeft() - area.topLeft();
  make(kImports +
           QStringLiteral(
               "Window { width: %1; height: %2; visible: true; color: Corvalith.canvas\n"
               // Where the window's sidebar and header bar lie, for people looking at the picture.
               "  Rectangle { x: 10; y: 10; width: %3 - 20; height: parent.height - 20\n"
               "    radius: 16; color: Corvalith.surface; HairlineBorder { cornerRadius: 16 } }\n"
               "  Rectangle { x: %3 + 16; y: 10; width: parent.width - %3 - 32; height: %4 - 10\n"
               "    radius: 16; color: Corvalith.surface; HairlineBorder { cornerRadius: 16 } }\n"
               "  Flickable { x: %3; y: %4; width: %5; height: %6; clip: true\n"
               "    contentHeight: holder.implicitHeight + 2 * %8\n"
               "    ColumnLayout { id: holder; x: %7; y: %8; width: %9\n%10\n } } }")
               .arg(window.width())
               .arg(window.height())
               .arg(area.x())
               .arg(area.y())
               .arg(area.width())
               .arg(area.height())
               .arg(inset.x())
               .arg(inset.y())
               .arg(column.width())
               .arg(qml),
       prepare);
}

void ScreenHarness::make(const QString& source, const std::function<void(QQmlEngine&)>& prepare) {
  engine_.addImportPath(QStringLiteral("qrc:/"));
  // Runs before the component is compiled, so what it registers on the engine is there when the
  // QML's bindings first run.
  if (prepare) prepare(engine_);
  QQmlComponent component(&engine_);
  component.setData(source.toUtf8(), QUrl());
  root_.reset(component.create());
  if (!root_) {
    error_ = component.errorString();
    return;
  }
  // Borrowed from root_, which owns the object.
  window_ = qobject_cast<QQuickWindow*>(root_.get());
}

bool ScreenHarness::waitForExposed() const {
  return window_ && QTest::qWaitForWindowExposed(window_);
}

namespace {
// Depth first, an item before its children, whether visible or not; the first match wins.
QQuickItem* findIn(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findIn(child, name)) return found;
  }
  return nullptr;
}
}  // namespace

QQuickItem* ScreenHarness::screen() const {
  return window_ ? window_->findChild<QQuickItem*>(QStringLiteral("screen")) : nullptr;
}

// May return a hidden item even where shown() is true for the same name, because shown() goes on
// past hidden matches.
QQuickItem* ScreenHarness::find(const QString& name) const {
  if (!window_) return nullptr;
  if (QQuickItem* found = findIn(window_->contentItem(), name)) return found;
  // Popups live in the window's overlay.
  return window_->findChild<QQuickItem*>(name);
}

bool ScreenHarness::shown(const QString& name) const {
  if (!window_) return false;
  // Items that never show together may share a name: any one of them shown counts.
  const std::function<bool(QQuickItem*)> visibleIn = [&](QQuickItem* item) {
    if (item->objectName() == name && item->isVisible()) return true;
    for (QQuickItem* child : item->childItems()) {
      if (visibleIn(child)) return true;
    }
    return false;
  };
  if (visibleIn(window_->contentItem())) return true;
  for (const QQuickItem* item : window_->findChildren<QQuickItem*>(name)) {
    if (item->isVisible()) return true;
  }
  return false;
}

QString ScreenHarness::text(const QString& name) const {
  const QQuickItem* item = find(name);
  // A missing item reads the same as an empty text.
  return item ? item->property("text").toString() : QString();
}

formats::TindrelTransferProgress snapshot(
    std::initializer_list<std::tuple<const char*, std::int64_t, std::int64_t, bool>> files) {
  formats::TindrelTransferProgress progress;
  progress.phase = "Sending encrypted files";
  int id = 0;
  for (const auto& [name, done, total, complete] : files) {
    formats::TindrelTransferFileProgress entry;
    entry.id = id++;
    entry.name = name;
    // The complete flag wins over the byte counts: 5 of 5 without it is still "Sending", and 0 of
    // 500 is "Queued".
    entry.phase = complete ? "Sent" : (done > 0 ? "Sending" : "Queued");
    entry.completedBytes = done;
    entry.totalBytes = total;
    entry.isComplete = complete;
    progress.files.push_back(entry);
  }
  return progress;
}

}  // namespace tindrel::screens::testing
