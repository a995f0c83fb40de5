#include "app/WindowFit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QVariant>
#include <algorithm>
#include <cstring>

namespace tindrel::testing {

namespace {

// Layouts place items on fractions of a pixel; half a pixel over an edge shows nothing.
constexpr qreal kSlack = 1.0;

// What a person reads or uses. Cards, shadows and the backdrop may run past an edge on purpose.
bool isLookedAt(const QQuickItem& item) {
  for (const char* type : {"QQuickText", "QQuickTextEdit", "QQuickTextInput", "QQuickControl",
                           "QQuickImageBase", "QQuickMouseArea"}) {
    if (item.inherits(type)) return true;
  }
  return false;
}

bool isText(const QQuickItem& item) {
  return item.inherits("QQuickText") || item.inherits("QQuickTextEdit");
}

// A button's or other control's own label: cut short, it no longer says what the control does.
bool isControlLabel(const QQuickItem& item) {
  const QQuickItem* around = item.parentItem();
  if (!around) return false;
  if (around->inherits("QQuickIconLabel")) return true;
  return around->inherits("QQuickControl") &&
         around->property("contentItem").value<QQuickItem*>() == &item;
}

QString typeName(const QObject& object) {
  QString name = QString::fromLatin1(object.metaObject()->className());
  // QML types show as "BorderedButton_QMLTYPE_12"; Qt's own as "QQuickText".
  for (const char* mark : {"_QMLTYPE_", "_QML_"}) {
    const qsizetype cut = name.indexOf(QLatin1String(mark));
    if (cut > 0) name.truncate(cut);
  }
  if (name.startsWith(QLatin1String("QQuick"))) name.remove(0, 6);
  return name;
}

QString rectText(const QRectF& rect) {
  return QStringLiteral("(%1,%2 %3x%4)")
      .arg(rect.x(), 0, 'f', 0)
      .arg(rect.y(), 0, 'f', 0)
      .arg(rect.width(), 0, 'f', 0)
      .arg(rect.height(), 0, 'f', 0);
}

// The item's kind, name and text (an icon's symbol name rather than its glyph), and the names of
// the two nearest named items around it: enough to find it in the QML.
QString describe(const QQuickItem& item) {
  QString text = typeName(item);
  if (!item.objectName().isEmpty()) text += QLatin1Char(' ') + item.objectName();
  const QVariant symbol = item.property("name");
  const QVariant shown = item.property("text");
  if (symbol.typeId() == QMetaType::QString && !symbol.toString().isEmpty()) {
    text += QStringLiteral(" [%1]").arg(symbol.toString());
  } else if (shown.isValid() && !shown.toString().isEmpty()) {
    text += QStringLiteral(" \"%1\"").arg(shown.toString().left(60));
  }
  QStringList names;
  for (const QQuickItem* around = item.parentItem(); around && names.size() < 2;
       around = around->parentItem()) {
    if (!around->objectName().isEmpty()) names << around->objectName();
  }
  if (!names.isEmpty()) text += QLatin1String(" in ") + names.join(QLatin1String(" in "));
  return text;
}

bool within(const QRectF& box, const QRectF& bounds) {
  return box.left() >= bounds.left() - kSlack && box.top() >= bounds.top() - kSlack &&
         box.right() <= bounds.right() + kSlack && box.bottom() <= bounds.bottom() + kSlack;
}

QRectF sceneBox(const QQuickItem& item) {
  return item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
}

// Where a scroll view's content can be brought into sight: its whole extent along each way it
// scrolls, what the view itself shows along the others.
QRectF reachThrough(const QQuickItem& flickable, const QRectF& shown) {
  auto* content = flickable.property("contentItem").value<QQuickItem*>();
  if (!content) return shown;
  const qreal contentWidth = flickable.property("contentWidth").toReal();
  const qreal contentHeight = flickable.property("contentHeight").toReal();
  const QRectF extent = content->mapRectToScene(
      QRectF(flickable.property("originX").toReal(), flickable.property("originY").toReal(),
             std::max(contentWidth, 0.0), std::max(contentHeight, 0.0)));
  QRectF reach = shown;
  if (contentWidth > flickable.width() + kSlack) {
    reach.setLeft(std::min(shown.left(), extent.left()));
    reach.setRight(std::max(shown.right(), extent.right()));
  }
  if (contentHeight > flickable.height() + kSlack) {
    reach.setTop(std::min(shown.top(), extent.top()));
    reach.setBottom(std::max(shown.bottom(), extent.bottom()));
  }
  return reach;
}

void walk(const QQuickItem& item, const QRectF& bounds, WindowFit& fit) {
  if (!item.isVisible() || item.opacity() <= 0) return;
  const QRectF box = sceneBox(item);
  if (isLookedAt(item) && (item.width() > 0 || item.height() > 0) && !within(box, bounds)) {
    fit.outside << QStringLiteral("%1 at %2 lies outside %3")
                       .arg(describe(item), rectText(box), rectText(bounds));
  }
  if (isText(item) && !item.property("text").toString().isEmpty()) {
    const qreal needed = item.property("contentWidth").toReal();
    if (needed > item.width() + kSlack) {
      fit.outside << QStringLiteral("%1 is %2 wide in a box of %3")
                         .arg(describe(item))
                         .arg(needed, 0, 'f', 0)
                         .arg(item.width(), 0, 'f', 0);
    }
    if (item.property("truncated").toBool()) {
      if (isControlLabel(item)) {
        fit.outside << QStringLiteral("%1 is cut short in a box of %2")
                           .arg(describe(item))
                           .arg(item.width(), 0, 'f', 0);
      } else {
        fit.elided << describe(item);
      }
    }
  }
  const QRectF shown = item.clip() ? (bounds & box) : bounds;
  const bool scrolls = item.inherits("QQuickFlickable");
  const QQuickItem* content = scrolls ? item.property("contentItem").value<QQuickItem*>() : nullptr;
  for (const QQuickItem* child : item.childItems()) {
    walk(*child, child == content ? reachThrough(item, shown) : shown, fit);
  }
}

}  // namespace

WindowFit measureWindowFit(QQuickWindow& window) {
  WindowFit fit;
  walk(*window.contentItem(), QRectF(QPointF(0, 0), window.size()), fit);
  return fit;
}

WindowFit measureSettledWindowFit(QQuickWindow& window) {
  QDeadlineTimer settled(std::chrono::seconds(3));
  WindowFit fit;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    fit = measureWindowFit(window);
  } while (!fit.outside.isEmpty() && !settled.hasExpired());
  return fit;
}

std::optional<ShotArguments> shotArguments(int argc, char** argv) {
  ShotArguments arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      arguments.measure = true;
    } else if (arguments.folder.isEmpty() && argv[i][0] != '-') {
      arguments.folder = QString::fromLocal8Bit(argv[i]);
    } else {
      return std::nullopt;
    }
  }
  if (arguments.folder.isEmpty() && !arguments.measure) return std::nullopt;
  return arguments;
}

}  // namespace tindrel::testing
