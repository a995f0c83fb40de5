/*
 * Builds each row from the path text alone, keeping order and duplicates, then hands the finished
 * list over in one call.
 */
#include "app/ports/PathRows.h"

#include <QUrl>

namespace tindrel::app {

void showPaths(controller::TransferFileListModel& rows, const QStringList& paths) {
  QList<controller::MacTransferFile> files;
  files.reserve(paths.size());
  for (const QString& path : paths) {
    const QUrl url = QUrl::fromLocalFile(path);
    files.push_back({url, url.fileName(), std::nullopt, QStringLiteral("File")});
  }
  rows.setFiles(std::move(files));
}

}  // namespace tindrel::app
