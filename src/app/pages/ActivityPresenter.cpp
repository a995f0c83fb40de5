/*
 * Keeps a filtered, day-grouped copy of the transfer history in the form QML reads, together with
 * the selected record. Everything passes through update(), which pulls the records from the port,
 * compares them with the last ones and emits signals only for results that differ. Inputs that
 * this comparison does not see, such as the filter, the selection, the clock and the zone, clear
 * haveRecords_ first to force the recomputation. The selection is held twice: selection_ is the
 * chosen id, and selected_ is the record found for it under the present filter.
 */
#include "app/pages/ActivityPresenter.h"

#include <QVariantMap>

#include "app/files/NameElision.h"
#include "app/pages/PageRules.h"
#include "app/ports/TransferPort.h"

namespace tindrel::app {

// The port is used without a null check and must outlive the presenter. The file model is a child
// object, so Qt deletes it, and it has to exist before update() fills it.
ActivityPresenter::ActivityPresenter(TransferPort* transfers, const platform::Clock& clock,
                                     QObject* parent)
    : QObject(parent),
      transfers_(transfers),
      clock_(&clock),
      detailFiles_(new HistoryFileListModel(this)) {
  connect(transfers_, &TransferPort::stateChanged, this, &ActivityPresenter::update);
  update();
}

void ActivityPresenter::setClock(const platform::Clock& clock) {
  clock_ = &clock;
  haveRecords_ = false;
  update();
}

void ActivityPresenter::setTimeZone(const QTimeZone& zone) {
  zone_ = zone;
  // The records and even today's date can be equal in both zones while the rows differ: 23:30 UTC
  // is 00:30 on the next day at UTC+1.
  haveRecords_ = false;
  update();
}

QStringList ActivityPresenter::filters() const {
  QStringList names;
  for (HistoryFilter filter : kAllHistoryFilters) {
    names << rawValue(filter);
  }
  return names;
}

// Written without braces to match the row ids. The id stays when its record leaves the history,
// while hasSelection() then turns false.
QString ActivityPresenter::selectionText() const {
  return selection_ ? selection_->toString(QUuid::WithoutBraces) : QString();
}

namespace {

const QString kNamesSeparator = QStringLiteral(", ");
// Of the names' text at each end, what a tooltip and an accessibility label carry at most.
constexpr qsizetype kNamesKeptEachEnd = 1000;

}  // namespace

QString ActivityPresenter::loadingText() const { return historyLoadingText(); }

QString ActivityPresenter::detailNames() const {
  return selected_ ? joinKeepingEnds(selected_->names, kNamesSeparator, kNamesKeptEachEnd)
                   : QString();
}

QString ActivityPresenter::detailNamesLine(const QFont& font, qreal width, int maxLines) const {
  return selected_ ? elideJoinedToLines(selected_->names, kNamesSeparator, font, width, maxLines)
                   : QString();
}

void ActivityPresenter::chooseFilter(const QString& raw) {
  const auto filter = historyFilterFromRawValue(raw);
  if (!filter) {
    return;
  }
  if (*filter != filter_) {
    filter_ = *filter;
    emit filterChanged();
  }
  if (selection_) {
    selection_.reset();
    emit selectionChanged();
  }
  haveRecords_ = false;
  update();
}

// Text that is not a UUID parses to a null one and is ignored, so the current selection stays.
void ActivityPresenter::select(const QString& id) {
  const QUuid uuid(id);
  if (uuid.isNull()) {
    return;
  }
  if (selection_ != uuid) {
    selection_ = uuid;
    emit selectionChanged();
  }
  haveRecords_ = false;
  update();
}

// Works from the found record, not from the bare id, so a selection without a record reveals
// nothing.
void ActivityPresenter::showInFolder() {
  if (!selected_ || selected_->files.isEmpty()) {
    return;
  }
  QStringList paths;
  paths.reserve(selected_->files.size());
  for (const QUrl& file : selected_->files) {
    paths << file.toLocalFile();
  }
  transfers_->revealFiles(paths);
}

// Runs on each state change of the port, so the early return matters: it skips the grouping and
// formatting when the records, the date and the loading flag are all as before.
void ActivityPresenter::update() {
  QList<controller::MacTransferRecord> records = transfers_->records();
  const QDate today = localDate(clock_->now(), zone_);
  const bool loading = !transfers_->historyReady();
  // "Today" moves at midnight even when the history stays.
  if (haveRecords_ && today == today_ && loading == loading_ && records == records_) {
    return;
  }
  // Taken before loading_ is overwritten, as the comparison would otherwise always be false.
  const bool loadingChanged = loading != loading_;
  loading_ = loading;
  records_ = std::move(records);
  today_ = today;
  haveRecords_ = true;

  const QList<controller::MacTransferRecord> filtered = filterRecords(records_, filter_);
  QVariantList days;
  for (const HistoryDay& day : groupByDay(filtered, clock_->now(), zone_)) {
    QVariantList rows;
    for (const auto& record : day.records) {
      rows.append(QVariantMap{
          {QStringLiteral("id"), record.id.toString(QUuid::WithoutBraces)},
          {QStringLiteral("title"), recordTitle(record)},
          {QStringLiteral("subtitle"), recordSubtitle(record, zone_)},
          {QStringLiteral("status"), recordStatus(record)},
          {QStringLiteral("symbol"), recordSymbol(record)},
          {QStringLiteral("selected"), selection_ && *selection_ == record.id},
      });
    }
    days.append(QVariantMap{{QStringLiteral("title"), day.title},
                            {QStringLiteral("date"), day.date.toString(Qt::ISODate)},
                            {QStringLiteral("rows"), rows}});
  }
  // `loading` and `empty` are announced by daysChanged too. When an empty history finishes
  // loading, days stays empty but `empty` turns true, and only loadingChanged gets that to QML.
  if (days != days_ || loadingChanged) {
    days_ = std::move(days);
    emit daysChanged();
  }
  // The qualifier is needed because the member selectedRecord() hides the free function of the
  // same name.
  auto selected = app::selectedRecord(filtered, selection_);
  if (selected != selected_) {
    selected_ = std::move(selected);
    // The model is filled before the signal, so a handler that reads detailFileCount gets the new
    // number.
    detailFiles_->setFiles(selected_ ? selected_->files : controller::RecordFiles());
    emit selectionChanged();
  }
}

}  // namespace tindrel::app
