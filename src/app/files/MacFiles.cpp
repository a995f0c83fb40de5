#include "app/files/MacFiles.h"

#include "app/files/FileFacts.h"
#include "app/files/FileRowRules.h"

namespace tindrel::app {

QVariantMap MacFiles::facts(const QString& path) const {
  const FileFacts f = fileFacts(path);
  const bool encrypted = isEncryptedPackage(path);
  return {
      {QStringLiteral("name"), f.name},
      {QStringLiteral("kind"), encrypted ? QStringLiteral("Encrypted package") : f.kind},
      {QStringLiteral("size"), f.size.value_or(QString())},
      {QStringLiteral("detail"), fileRowDetail(encrypted, f.detail(), f.size)},
      {QStringLiteral("encrypted"), encrypted},
  };
}

QString MacFiles::rowDetail(const QString& path) const {
  const FileFacts f = fileFacts(path);
  return fileRowDetail(isEncryptedPackage(path), f.detail(), f.size);
}

QStringList MacFiles::menuItems(bool encrypted, bool canSave, bool canRemove) const {
  return fileRowMenuItems(encrypted, canSave, canRemove);
}

QStringList MacFiles::popoverActions(bool encrypted, bool canSave) const {
  return fileRowPopoverActions(encrypted, canSave);
}

QString MacFiles::previewKind(const QString& path) const {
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

QString MacFiles::previewText(const QString& path) const {
  return app::previewText(path, kPreviewTextLimit);
}

}  // namespace tindrel::app
