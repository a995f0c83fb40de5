#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUrl>

#include "controller/RecordFiles.h"

namespace tindrel::app {

// The selected history entry's files for the Activity page's list view: roles `path`, `name` and
// `encrypted`, each worked out when a row asks for it. A list view asks only for the rows it
// shows, so an entry of tens of thousands of files costs what a screenful costs.
class HistoryFileListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { PathRole = Qt::UserRole + 1, NameRole, EncryptedRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(files_.size()); }
  // Replaces the list; a list that shares the one held (the same entry again) announces nothing.
  void setFiles(const controller::RecordFiles& files);

  // The path a row opens: the local path of a file address, otherwise the address's text.
  static QString pathOf(const QUrl& url);

 signals:
  void countChanged();

 private:
  controller::RecordFiles files_;
};

}  // namespace tindrel::app
