#pragma once

#include <QAbstractListModel>
#include <QList>

#include "controller/MacTransferRecord.h"

namespace tindrel::controller {

// The activity history for QML, newest first.
class TransferRecordListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    DateRole,
    MethodRole,
    DirectionRole,
    NamesRole,
    FilesRole,
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(records_.size()); }
  const QList<MacTransferRecord>& records() const { return records_; }
  bool setRecords(QList<MacTransferRecord> records);
  // As TransferFileListModel::replaceFiles.
  [[nodiscard]] QList<MacTransferRecord> replaceRecords(QList<MacTransferRecord> records);

 signals:
  void countChanged();

 private:
  QList<MacTransferRecord> records_;
};

}  // namespace tindrel::controller
