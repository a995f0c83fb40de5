/*
 * Gives QML a flat, read-only view of the transfer records, each row's fields reached through
 * named roles. setRecords and replaceRecords both swap the whole list within a model reset, the
 * first staying silent when the new list equals the old. Readiness is kept apart from the
 * contents: neither setter touches it, so markReady() must be called even when the history turns
 * out empty.
 */
#include "controller/TransferRecordListModel.h"

#include <QDateTime>
#include <QVariantList>
#include <utility>

namespace tindrel::controller {

int TransferRecordListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant TransferRecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const MacTransferRecord& record = records_[index.row()];
  switch (role) {
    case IdRole:
      return canonicalText(record.id);
    case DateRole:
      // Cut to the whole milliseconds that QDateTime holds: 1.2349 s after the epoch becomes 1234
      // ms.
      return QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(record.date.time_since_epoch())
              .count(),
          Qt::UTC);
    case MethodRole:
      return record.method;
    case DirectionRole:
      return record.direction;
    case Qt::DisplayRole:
    case NamesRole:
      return record.names;
    case FilesRole: {
      QVariantList files;
      // Each URL is wrapped in a QVariant, so QML can index the list as an array.
      for (const QUrl& file : record.files) files.push_back(file);
      return files;
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> TransferRecordListModel::roleNames() const {
  return {{IdRole, "recordId"},         {DateRole, "date"},   {MethodRole, "method"},
          {DirectionRole, "direction"}, {NamesRole, "names"}, {FilesRole, "files"}};
}

bool TransferRecordListModel::setRecords(QList<MacTransferRecord> records) {
  if (records == records_) return false;
  const int before = count();
  beginResetModel();
  records_ = std::move(records);
  endResetModel();
  if (before != count()) emit countChanged();
  return true;
}

QList<MacTransferRecord> TransferRecordListModel::replaceRecords(QList<MacTransferRecord> records) {
  const int before = count();
  beginResetModel();
  std::swap(records_, records);
  endResetModel();
  if (before != count()) emit countChanged();
  return records;
}

void TransferRecordListModel::markReady() {
  if (ready_) return;
  ready_ = true;
  emit readyChanged();
}

}  // namespace tindrel::controller
