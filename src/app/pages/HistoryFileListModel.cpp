/*
 * Serves a flat list of file addresses to a view, deriving a row's path, name or encrypted flag
 * from its address on request, and swaps the whole list in one model reset.
 */
#include "app/pages/HistoryFileListModel.h"

#include "app/pages/ActivityRules.h"

namespace tindrel::app {

int HistoryFileListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : count();
}

QVariant HistoryFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const QUrl url = files_.at(index.row());
  switch (role) {
    case PathRole:
      return pathOf(url);
    case NameRole:
      return url.fileName();
    case EncryptedRole:
      return isEncryptedPackage(url);
    default:
      return {};
  }
}

QHash<int, QByteArray> HistoryFileListModel::roleNames() const {
  return {{PathRole, "path"}, {NameRole, "name"}, {EncryptedRole, "encrypted"}};
}

void HistoryFileListModel::setFiles(const controller::RecordFiles& files) {
  // The same entry re-read: its list is shared, and comparing it would walk every address.
  if (files.sharesWith(files_)) return;
  // Compared before the assignment, which would make both sizes equal; the signal waits until
  // after the reset, so a listener reading `count` gets the new value.
  const bool countChanges = files.size() != files_.size();
  beginResetModel();
  files_ = files;
  endResetModel();
  if (countChanges) emit countChanged();
}

QString HistoryFileListModel::pathOf(const QUrl& url) {
  return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

}  // namespace tindrel::app
