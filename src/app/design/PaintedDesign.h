#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>

namespace tindrel::app {

// The window's backdrop: the canvas colour with two soft accent glows in opposite corners.
class CorvalithBackdrop : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit CorvalithBackdrop(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

// The device stage's glow, rings and connection curves, drawn from deviceStageGeometry.
class CorvalithStageConnections : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit CorvalithStageConnections(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

}  // namespace tindrel::app
