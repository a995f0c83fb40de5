#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tindrel::app {

// The file rows' and the preview's rules for QML: the menus, where the info popover goes, and
// what the preview shows. A file's facts come from MacFileFacts and the preview's text from
// MacPreviewText, both off the GUI thread.
class MacFiles : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  static constexpr qint64 kPreviewTextLimit = 256 * 1024;

  // Whether the path names an encrypted package; from the name alone, nothing is read.
  Q_INVOKABLE bool isEncrypted(const QString& path) const;
  Q_INVOKABLE QStringList menuItems(bool encrypted, bool canSave, bool canRemove) const;
  Q_INVOKABLE QStringList popoverActions(bool encrypted, bool canSave) const;
  // The info popover's top-left corner in the window, for a button at `anchor` (window
  // coordinates): beside the button, flipped or moved so the whole popover stays inside.
  Q_INVOKABLE QPointF popoverPosition(const QRectF& anchor, const QSizeF& popover,
                                      const QSizeF& window) const;
  // The file URL the preview loads: made from the path, so "#", "%" and spaces stay part of the
  // name.
  Q_INVOKABLE QUrl fileUrl(const QString& path) const;
  // "image", "text" or "other".
  Q_INVOKABLE QString previewKind(const QString& path) const;
};

}  // namespace tindrel::app
