#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace tindrel::screens {

// The column rule for QML: the views ask whether their side column fits beside the main one.
class ScreenColumns : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(qreal sideWidth READ sideWidth CONSTANT)
  Q_PROPERTY(qreal spacing READ spacing CONSTANT)

 public:
  using QObject::QObject;

  qreal sideWidth() const;
  qreal spacing() const;
  Q_INVOKABLE bool sideBySide(qreal available, qreal sideWidth) const;
};

}  // namespace tindrel::screens
