#include "app/WindowFit.h"

#include <QAccessible>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <vector>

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

// A text announced as a heading: cut short, it no longer says what the page or card is.
bool isHeading(QQuickItem& item) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&item);
  return accessible && accessible->role() == QAccessible::Heading;
}

// Texts whose cut is a fault wherever it happens; any other text may be shortened on purpose.
bool mustShowWhole(QQuickItem& item) { return isControlLabel(item) || isHeading(item); }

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

// What paints over what: the texts in the order they are drawn, each with where it shows, and the
// opaque things drawn after them.
struct Painted {
  const QQuickItem* item = nullptr;
  QRectF shown;  // in the scene, cut to what clipping and the window leave of it
  bool text = false;
  std::size_t order = 0;
};

// Draws something a text under it cannot show through: a fill at least half opaque, an image, or
// another text.
bool hides(const QQuickItem& item) {
  if (item.inherits("QQuickRectangle")) {
    const QColor fill = item.property("color").value<QColor>();
    return fill.alphaF() >= 0.5;
  }
  if (item.inherits("QQuickImageBase")) return true;
  return isText(item) && !item.property("text").toString().isEmpty();
}

// The text's own lines as laid out, which may run past its box when the box is too small.
QRectF drawnBox(const QQuickItem& item) { return item.mapRectToScene(item.boundingRect()); }

bool isInside(const QQuickItem* item, const QQuickItem* ancestor) {
  for (; item; item = item->parentItem()) {
    if (item == ancestor) return true;
  }
  return false;
}

// Children in the order they are drawn: by z, then as declared.
std::vector<QQuickItem*> inDrawingOrder(const QQuickItem& item) {
  std::vector<QQuickItem*> children;
  for (QQuickItem* child : item.childItems()) children.push_back(child);
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  return children;
}

// `bounds`: where the item can be brought into sight, scrolling included; `drawn`: where the
// window draws it now, inside every clipping item around it.
void walk(QQuickItem& item, const QRectF& bounds, const QRectF& drawn, WindowFit& fit,
          std::vector<Painted>& painted) {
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
    // Lines below the box's bottom are drawn over whatever follows it, or cut where it clips.
    const qreal tall = item.boundingRect().height();
    if (tall > item.height() + kSlack) {
      fit.outside << QStringLiteral("%1 is %2 high in a box of %3")
                         .arg(describe(item))
                         .arg(tall, 0, 'f', 0)
                         .arg(item.height(), 0, 'f', 0);
    }
    if (item.property("truncated").toBool()) {
      if (mustShowWhole(item)) {
        fit.outside << QStringLiteral("%1 is cut short in a box of %2")
                           .arg(describe(item))
                           .arg(item.width(), 0, 'f', 0);
      } else {
        fit.elided << describe(item);
      }
    }
  }
  const bool text = isText(item) && !item.property("text").toString().isEmpty();
  if (text || hides(item)) {
    const QRectF seen = (text ? drawnBox(item) : box) & drawn;
    if (!seen.isEmpty()) painted.push_back({&item, seen, text, painted.size()});
  }
  const QRectF shown = item.clip() ? (bounds & box) : bounds;
  const QRectF drawnInside = item.clip() ? (drawn & box) : drawn;
  const bool scrolls = item.inherits("QQuickFlickable");
  const QQuickItem* content = scrolls ? item.property("contentItem").value<QQuickItem*>() : nullptr;
  for (QQuickItem* child : inDrawingOrder(item)) {
    walk(*child, child == content ? reachThrough(item, shown) : shown, drawnInside, fit, painted);
  }
}

// A text part of which lies under something drawn after it: a line or a few letters hidden,
// while the rest shows. A text hidden whole is under a sheet, which is meant to cover the page;
// so is whatever a popover opens over, which lies outside the popover.
void findCoveredTexts(const std::vector<Painted>& painted, const QQuickItem* overlay,
                      WindowFit& fit) {
  for (const Painted& under : painted) {
    if (!under.text) continue;
    const bool inPopover = isInside(under.item, overlay);
    for (const Painted& over : painted) {
      if (over.order <= under.order || isInside(over.item, overlay) != inPopover ||
          isInside(over.item, under.item)) {
        continue;
      }
      const QRectF common = under.shown & over.shown;
      if (common.width() <= kSlack * 2 || common.height() <= kSlack * 2) continue;
      if (common == under.shown) continue;
      fit.outside << QStringLiteral("%1 is partly covered by %2 at %3")
                         .arg(describe(*under.item), describe(*over.item), rectText(common));
      break;
    }
  }
}

// A popover lying over the control that opened it: the control's next click lands on the
// popover rather than closing it, and what the control says is hidden while it shows.
void findCoveredOpeners(QQuickWindow& window, WindowFit& fit) {
  for (QObject* popup : window.findChildren<QObject*>()) {
    if (!popup->inherits("QQuickPopup") || !popup->property("visible").toBool()) continue;
    const auto* opener = popup->property("parent").value<QQuickItem*>();
    // A popup of the window or of the page itself, such as a sheet, opens from no control.
    if (!opener || !opener->inherits("QQuickControl") || !opener->isVisible()) continue;
    // The popup's place is kept relative to the item it opens from.
    const QRectF box = opener->mapRectToScene(
        QRectF(popup->property("x").toReal(), popup->property("y").toReal(),
               popup->property("width").toReal(), popup->property("height").toReal()));
    const QRectF common = box & sceneBox(*opener);
    if (common.width() <= kSlack * 2 || common.height() <= kSlack * 2) continue;
    fit.outside << QStringLiteral("%1 at %2 lies over %3, which opened it")
                       .arg(typeName(*popup) + (popup->objectName().isEmpty()
                                                    ? QString()
                                                    : QLatin1Char(' ') + popup->objectName()),
                            rectText(box), describe(*opener));
  }
}

}  // namespace

WindowFit measureWindowFit(QQuickWindow& window) {
  WindowFit fit;
  std::vector<Painted> painted;
  const QRectF whole(QPointF(0, 0), window.size());
  walk(*window.contentItem(), whole, whole, fit, painted);
  const QQuickItem* overlay = nullptr;
  for (const QQuickItem* child : window.contentItem()->childItems()) {
    if (child->inherits("QQuickOverlay")) overlay = child;
  }
  findCoveredTexts(painted, overlay, fit);
  findCoveredOpeners(window, fit);
  return fit;
}

WindowFit measureSettledWindowFit(QQuickWindow& window) {
  QDeadlineTimer settled(std::chrono::seconds(3));
  WindowFit fit;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Layouts place their items as a frame is prepared; measured between frames, rows a change
    // has added can still sit on one another where the layout has not yet moved them.
    window.grabWindow();
    fit = measureWindowFit(window);
  } while (!fit.outside.isEmpty() && !settled.hasExpired());
  return fit;
}

namespace {
constexpr int kSidebar = 198 + 2 * 10;
constexpr int kHeaderBar = 46 + 10;
constexpr int kPageSide = 26;
constexpr int kPageTop = 22;
constexpr int kWidestPage = 1080;
}  // namespace

QRect pageArea(QSize window) {
  return {kSidebar, kHeaderBar, window.width() - kSidebar, window.height() - kHeaderBar};
}

QRect pageColumn(QSize window) {
  const QRect area = pageArea(window);
  const int width = std::min(area.width() - 2 * kPageSide, kWidestPage);
  const int x = std::max(kPageSide, qRound((area.width() - width) / 2.0));
  return {area.x() + x, area.y() + kPageTop, width, area.height() - kPageTop};
}

QSize pageRoom(QSize window) { return {pageColumn(window).width(), pageArea(window).height()}; }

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
