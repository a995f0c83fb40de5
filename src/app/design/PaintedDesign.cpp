/*
 * Paints the two decorative layers from the current item size, keeping no drawing state of its
 * own. Both build their glows with one gradient helper and schedule a repaint when width or height
 * changes. The connections take their points from the DeviceStage functions, so the curves meet
 * the device positions given to QML.
 */
#include "app/design/PaintedDesign.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "app/design/DeviceStage.h"

namespace tindrel::app {

namespace {

const QColor kCanvas(244, 246, 252);
const QColor kAccent(16, 52, 230);

QColor accentAt(double opacity) {
  QColor color = kAccent;
  color.setAlphaF(float(opacity));
  return color;
}

// A radial gradient from the accent at `opacity` to clear between the two radii.
QRadialGradient glow(QPointF centre, double from, double to, double opacity) {
  QRadialGradient gradient(centre, to);
  // Gradient stops are fractions of the outer radius: 10 of 430 is about 0.023. A zero outer
  // radius gives 0 instead of a division by zero.
  const double start = to > 0 ? from / to : 0;
  gradient.setColorAt(start, accentAt(opacity));
  gradient.setColorAt(1, accentAt(0));
  // A second stop at the centre keeps the colour even out to the inner radius; with start at 0 the
  // first stop already covers it.
  if (start > 0) {
    gradient.setColorAt(0, accentAt(opacity));
  }
  return gradient;
}

}  // namespace

CorvalithBackdrop::CorvalithBackdrop(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void CorvalithBackdrop::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  painter->fillRect(area, kCanvas);
  // Past its outer radius a glow is clear, so filling the whole area leaves the canvas colour
  // there. The radii are fixed and do not grow with the window.
  painter->fillRect(area, glow(QPointF(0, 0), 10, 430, 0.13));
  painter->fillRect(area, glow(QPointF(width(), height()), 0, 250, 0.08));
}

CorvalithStageConnections::CorvalithStageConnections(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void CorvalithStageConnections::paint(QPainter* painter) {
  const DeviceStageGeometry g = deviceStageGeometry(width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  // Centred on the item's true middle, slightly below the rings: at height 400 it sits at 200 and
  // they at 196.
  painter->fillRect(QRectF(0, 0, width(), height()),
                    glow(QPointF(width() / 2, height() / 2), 5, g.glowRadius, 0.12));
  // Without a brush the rings and curves stay outlines, and the glow shows through.
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(accentAt(0.15), 1));
  // For a ring radius of 155 the inner ring is 102.3.
  for (double radius : {0.66 * g.ringRadius, g.ringRadius}) {
    painter->drawEllipse(g.centre, radius, radius);
  }
  painter->setPen(QPen(accentAt(0.27), 1.5));
  for (const QPointF& device : g.devices) {
    const auto controls = connectionControlPoints(device, g.centre);
    QPainterPath path(device);
    // Ends at the stage's centre itself, not at the badge's edge.
    path.cubicTo(controls[0], controls[1], g.centre);
    painter->drawPath(path);
  }
}

}  // namespace tindrel::app
