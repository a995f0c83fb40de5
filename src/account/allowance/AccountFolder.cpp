#include "account/allowance/AccountFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace tindrel::account {

QString accountFolder() {
  // GenericDataLocation is $XDG_DATA_HOME (default ~/.local/share), without the application's
  // own name appended.
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(dataHome).filePath(QStringLiteral("Tindrel/Account"));
}

}  // namespace tindrel::account
