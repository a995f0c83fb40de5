/*
 * Serves a list of files to QML views as a flat, read-only model whose contents change only as a
 * whole. Both setters put the new list in place inside a model reset, so views drop their rows and
 * read again through data(). countChanged follows the reset, when count() already gives the new
 * size, and is sent only if the size differs.
 */
#include "controller/TransferFileListModel.h"

#include <utility>

namespace tindrel::controller {

int TransferFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant TransferFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const MacTransferFile& file = files_[index.row()];
  switch (role) {
    case UrlRole:
      return file.url;
    case Qt::DisplayRole:
    case NameRole:
      return file.name;
    case SizeRole:
      // An unknown size reads as an empty string.
      return file.size.value_or(QString());
    case KindRole:
      return file.kind;
    case DetailRole:
      return file.detail();
    case LocalPathRole:
      return file.url.toLocalFile();
    default:
      return {};
  }
}

QHash<int, QByteArray> TransferFileListModel::roleNames() const {
  return {{UrlRole, "url"},
          {NameRole, "name"},
          {SizeRole, "size"},
          {KindRole, "kind"},
          {DetailRole, "detail"},
          {LocalPathRole, "localPath"}};
}

bool TransferFileListModel::setFiles(QList<MacTransferFile> files) {
  if (files == files_) return false;
  const int before = count();
  beginResetModel();
  files_ = std::move(files);
  endResetModel();
  if (before != count()) emit countChanged();
  return true;
}

QList<MacTransferFile> TransferFileListModel::replaceFiles(QList<MacTransferFile> files) {
  const int before = count();
  beginResetModel();
  // The swap leaves the old list in `files`, so it is not freed here.
  std::swap(files_, files);
  endResetModel();
  if (before != count()) emit countChanged();
  return files;
}

}  // namespace tindrel::controller
