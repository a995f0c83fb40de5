#pragma once

#include <QAbstractListModel>
#include <QList>

#include "controller/MacTransferFile.h"

namespace tindrel::controller {

// A list of files for QML (selected, restored, packages). Replacing the list with an equal one
// announces nothing.
class TransferFileListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // `localPath` is the file's path on this computer, as the rows that open or show it take it.
  enum Role { UrlRole = Qt::UserRole + 1, NameRole, SizeRole, KindRole, DetailRole, LocalPathRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(files_.size()); }
  const QList<MacTransferFile>& files() const { return files_; }
  // True when the list changed.
  bool setFiles(QList<MacTransferFile> files);
  // Puts `files` in place without comparing them with the list they replace, which the caller
  // knows to differ; hands that list back, for the caller to let go where it chooses.
  [[nodiscard]] QList<MacTransferFile> replaceFiles(QList<MacTransferFile> files);

 signals:
  void countChanged();

 private:
  QList<MacTransferFile> files_;
};

}  // namespace tindrel::controller
