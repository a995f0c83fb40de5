#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariantList>

namespace tindrel::screens {

// The discovery field's geometry for QML: the view sets its size and the number of names, and
// places its rings and devices by the outputs (LocalNetworkRules' discoveryGeometry).
class DiscoveryFieldView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double width MEMBER width_ NOTIFY changed)
  Q_PROPERTY(double height MEMBER height_ NOTIFY changed)
  Q_PROPERTY(int count MEMBER count_ NOTIFY changed)
  Q_PROPERTY(double radius READ radius NOTIFY changed)
  Q_PROPERTY(double centreX READ centreX NOTIFY changed)
  Q_PROPERTY(double centreY READ centreY NOTIFY changed)
  // Diameters of the three rings, innermost first.
  Q_PROPERTY(QVariantList rings READ rings NOTIFY changed)
  // One {x, y} centre per drawn device, at most three.
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)

 public:
  using QObject::QObject;

  double radius() const;
  double centreX() const;
  double centreY() const;
  QVariantList rings() const;
  QVariantList devices() const;

 signals:
  void changed();

 private:
  double width_ = 0;
  double height_ = 0;
  int count_ = 0;
};

}  // namespace tindrel::screens
