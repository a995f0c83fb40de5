/*
 * Answers QML's questions about file rows and previews, mostly by handing them to free functions
 * and passing back types QML can use; nothing is kept between calls.
 */
#include "app/files/MacFiles.h"

#include "app/files/FileFacts.h"
#include "app/files/FileRowRules.h"
#include "app/files/PopoverPlacement.h"

namespace tindrel::app {

bool MacFiles::isEncrypted(const QString& path) const { return isEncryptedPackage(path); }

QStringList MacFiles::menuItems(bool encrypted, bool canSave, bool canRemove) const {
  return fileRowMenuItems(encrypted, canSave, canRemove);
}

QStringList MacFiles::popoverActions(bool encrypted, bool canSave) const {
  return fileRowPopoverActions(encrypted, canSave);
}

QPointF MacFiles::popoverPosition(const QRectF& anchor, const QSizeF& popover,
                                  const QSizeF& window) const {
  // Only the corner goes to QML; the side chosen is dropped. With the default gap of 6, a button
  // ending at x = 100 gets its popover at 106 when there is room.
  return placePopover(anchor, popover, window).position;
}

QUrl MacFiles::fileUrl(const QString& path) const {
  return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString MacFiles::previewKind(const QString& path) const {
  // The qualifier is needed: a bare previewKind would find this member instead of the free
  // function.
  switch (app::previewKind(path)) {
    case PreviewKind::image:
      return QStringLiteral("image");
    case PreviewKind::text:
      return QStringLiteral("text");
    case PreviewKind::other:
      return QStringLiteral("other");
  }
  return QStringLiteral("other");
}

}  // namespace tindrel::app
