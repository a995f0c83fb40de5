#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tindrel::app {

// A file that exists only as an encrypted package ("….tindrel", any letter case) is never opened
// or decoded for a thumbnail.
bool isEncryptedPackage(const QString& path);

// The line under a row's name: "Encrypted package" (with the size when known) for a package,
// otherwise the file's own detail line.
QString fileRowDetail(bool encrypted, const QString& fileDetail,
                      const std::optional<QString>& size);

// The row's context menu, in order. Open is left out for a package; Save As… and Remove from
// Selection only where the caller offers them.
QStringList fileRowMenuItems(bool encrypted, bool canSave, bool canRemove);

// The popover's buttons, in order.
QStringList fileRowPopoverActions(bool encrypted, bool canSave);

}  // namespace tindrel::app
