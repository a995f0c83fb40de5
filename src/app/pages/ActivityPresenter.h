#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractItemModel>
#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariantList>
#include <optional>

#include "app/pages/ActivityRules.h"
#include "app/pages/HistoryFileListModel.h"
#include "controller/MacTransferRecord.h"
#include "platform/Clock.h"

namespace tindrel::app {

class TransferPort;

// The Activity page for QML: the filter and the selection (the window's view state, kept here
// for the window's lifetime), the day groups of the filtered history and the selected record's
// details. Recomputes when the history, the filter or the selection changes, and announces only
// what changed, so a busy transfer model does not rebuild the list.
class ActivityPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(QStringList filters READ filters CONSTANT)
  Q_PROPERTY(QString filter READ filterRawValue NOTIFY filterChanged)
  // Each day: {title, date, rows: [{id, title, subtitle, status, symbol, selected}]}.
  Q_PROPERTY(QVariantList days READ days NOTIFY daysChanged)
  // No entry to show, and the history is read: the page may say there are no transfers.
  Q_PROPERTY(bool empty READ empty NOTIFY daysChanged)
  // The history is still being read at start: the page claims nothing about it yet.
  Q_PROPERTY(bool loading READ loading NOTIFY daysChanged)
  Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(QString selection READ selectionText NOTIFY selectionChanged)
  // The selected entry's names joined, with no more of the middle than a tooltip or a reader
  // would take: the line itself is detailNamesLine.
  Q_PROPERTY(QString detailNames READ detailNames NOTIFY selectionChanged)
  // The selected entry's files, as a list model (roles `path`, `name`, `encrypted`): a list view
  // asks only for the rows it shows.
  Q_PROPERTY(QAbstractItemModel* detailFiles READ detailFileModel CONSTANT)
  Q_PROPERTY(int detailFileCount READ detailFileCount NOTIFY selectionChanged)

 public:
  // `clock` must outlive the presenter; the zone defaults to the system's.
  ActivityPresenter(TransferPort* transfers, const platform::Clock& clock,
                    QObject* parent = nullptr);

  void setClock(const platform::Clock& clock);
  void setTimeZone(const QTimeZone& zone);

  QStringList filters() const;
  HistoryFilter filter() const { return filter_; }
  QString filterRawValue() const { return rawValue(filter_); }
  const QVariantList& days() const { return days_; }
  bool empty() const { return days_.isEmpty() && !loading_; }
  bool loading() const { return loading_; }
  QString loadingText() const;
  bool hasSelection() const { return selected_.has_value(); }
  QString selectionText() const;
  QString detailNames() const;
  // The names line: the selected entry's names joined by ", " and cut in the middle to at most
  // `maxLines` lines of `width` in `font`, built from only as much of them as can show.
  Q_INVOKABLE QString detailNamesLine(const QFont& font, qreal width, int maxLines) const;
  QAbstractItemModel* detailFileModel() const { return detailFiles_; }
  const HistoryFileListModel& detailFiles() const { return *detailFiles_; }
  int detailFileCount() const { return detailFiles_->count(); }
  const std::optional<controller::MacTransferRecord>& selectedRecord() const { return selected_; }

  // A chip: sets the filter and clears the selection, also when the chip was current.
  Q_INVOKABLE void chooseFilter(const QString& rawValue);
  // A row: selects its record.
  Q_INVOKABLE void select(const QString& id);
  // Reveals all the selected record's files in the file manager; those that moved away are
  // left out there, so one moved file does not hide the others.
  Q_INVOKABLE void showInFolder();
  // Re-reads the history and today's date.
  Q_INVOKABLE void update();

 signals:
  void filterChanged();
  void daysChanged();
  void selectionChanged();

 private:
  TransferPort* transfers_;
  const platform::Clock* clock_;
  QTimeZone zone_ = QTimeZone::systemTimeZone();
  HistoryFilter filter_ = HistoryFilter::all;
  std::optional<QUuid> selection_;
  QList<controller::MacTransferRecord> records_;
  QDate today_;
  bool haveRecords_ = false;
  bool loading_ = false;
  QVariantList days_;
  std::optional<controller::MacTransferRecord> selected_;
  HistoryFileListModel* detailFiles_;
};

}  // namespace tindrel::app
