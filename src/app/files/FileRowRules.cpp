/*
 * Decides the texts and actions of a file row from plain flags; the caller works out whether the
 * file is a package and passes that in.
 */
#include "app/files/FileRowRules.h"

#include <QFileInfo>

namespace tindrel::app {

bool isEncryptedPackage(const QString& path) {
  // Only the last extension counts: "a.pdf.TINDREL" is a package, "a.tindrel.pdf" is not.
  return QFileInfo(path).suffix().toLower() == QLatin1String("tindrel");
}

QString fileRowDetail(bool encrypted, const QString& fileDetail,
                      const std::optional<QString>& size) {
  if (!encrypted) {
    return fileDetail;
  }
  const QString text = QStringLiteral("Encrypted package");
  return size ? text + QStringLiteral(" · ") + *size : text;
}

QStringList fileRowMenuItems(bool encrypted, bool canSave, bool canRemove) {
  QStringList items;
  // A package that can be saved but not removed yields "Show in Folder", then "Save As…".
  if (!encrypted) {
    items << QStringLiteral("Open");
  }
  items << QStringLiteral("Show in Folder");
  if (canSave) {
    items << QStringLiteral("Save As…");
  }
  if (canRemove) {
    items << QStringLiteral("Remove from Selection");
  }
  return items;
}

QStringList fileRowPopoverActions(bool encrypted, bool canSave) {
  QStringList items;
  if (!encrypted) {
    items << QStringLiteral("Open file");
  }
  items << QStringLiteral("Show in Folder");
  if (canSave) {
    items << QStringLiteral("Save As…");
  }
  return items;
}

}  // namespace tindrel::app
