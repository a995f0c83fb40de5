#include "app/pages/ActivityPresenter.h"

#include <QVariantMap>

#include "app/ports/TransferPort.h"

namespace tindrel::app {

ActivityPresenter::ActivityPresenter(TransferPort* transfers, const platform::Clock& clock,
                                     QObject* parent)
    : QObject(parent), transfers_(transfers), clock_(&clock) {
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

QString ActivityPresenter::selectionText() const {
  return selection_ ? selection_->toString(QUuid::WithoutBraces) : QString();
}

QString ActivityPresenter::detailNames() const {
  return selected_ ? selected_->names.join(QStringLiteral(", ")) : QString();
}

QVariantList ActivityPresenter::detailFiles() const {
  QVariantList files;
  if (!selected_) {
    return files;
  }
  for (const QUrl& url : selected_->files) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    files.append(QVariantMap{{QStringLiteral("path"), path},
                             {QStringLiteral("name"), url.fileName()},
                             {QStringLiteral("encrypted"), isEncryptedPackage(url)}});
  }
  return files;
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

void ActivityPresenter::showInFolder() {
  if (!selected_ || selected_->files.isEmpty()) {
    return;
  }
  QStringList paths;
  for (const QUrl& file : selected_->files) {
    paths << file.toLocalFile();
  }
  transfers_->revealFiles(paths);
}

void ActivityPresenter::update() {
  QList<controller::MacTransferRecord> records = transfers_->records();
  const QDate today = localDate(clock_->now(), zone_);
  // "Today" moves at midnight even when the history stays.
  if (haveRecords_ && today == today_ && records == records_) {
    return;
  }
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
  if (days != days_) {
    days_ = std::move(days);
    emit daysChanged();
  }
  auto selected = app::selectedRecord(filtered, selection_);
  if (selected != selected_) {
    selected_ = std::move(selected);
    emit selectionChanged();
  }
}

}  // namespace tindrel::app
