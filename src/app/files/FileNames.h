#pragma once

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QString>

namespace tindrel::app {

// Long file names for QML: a view that wraps a name binds its text to `elide`, and keeps the
// whole name for its tooltip and accessibility label.
class FileNames : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int linesWithoutLimit READ linesWithoutLimit CONSTANT)

 public:
  using QObject::QObject;

  int linesWithoutLimit() const;
  Q_INVOKABLE QString elide(const QString& name, const QFont& font, qreal width,
                            int maxLines) const;
};

}  // namespace tindrel::app
