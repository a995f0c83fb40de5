#pragma once

#include <QAbstractListModel>
#include <QList>

#include "controller/MacTransferRecord.h"

namespace tindrel::controller {

// The activity history for QML, newest first.
class TransferRecordListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // False until the history read at start is in place: an empty list means "not read yet" until
  // then, not "no transfers".
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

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
  bool ready() const { return ready_; }
  // Once the history is in place; announced once.
  void markReady();
  // As TransferFileListModel::replaceFiles.
  [[nodiscard]] QList<MacTransferRecord> replaceRecords(QList<MacTransferRecord> records);

 signals:
  void countChanged();
  void readyChanged();

 private:
  QList<MacTransferRecord> records_;
  bool ready_ = false;
};

}  // namespace tindrel::controller
