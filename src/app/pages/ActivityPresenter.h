#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "app/pages/ActivityRules.h"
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
  Q_PROPERTY(bool empty READ empty NOTIFY daysChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(QString selection READ selectionText NOTIFY selectionChanged)
  Q_PROPERTY(QString detailNames READ detailNames NOTIFY selectionChanged)
  // Each file: {path, name, encrypted}.
  Q_PROPERTY(QVariantList detailFiles READ detailFiles NOTIFY selectionChanged)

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
  bool empty() const { return days_.isEmpty(); }
  bool hasSelection() const { return selected_.has_value(); }
  QString selectionText() const;
  QString detailNames() const;
  QVariantList detailFiles() const;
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
  QVariantList days_;
  std::optional<controller::MacTransferRecord> selected_;
};

}  // namespace tindrel::app
