#pragma once

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <optional>

#include "controller/MacTransferRecord.h"

namespace tindrel::app {

// The Activity page's rules as plain functions of the history, the filter, the selection, the
// clock and the time zone, so each is checked by a table without a display.

enum class HistoryFilter { all, sent, received };
inline constexpr HistoryFilter kAllHistoryFilters[] = {HistoryFilter::all, HistoryFilter::sent,
                                                      HistoryFilter::received};
// "All", "Sent", "Received"; any other text gives none.
QString rawValue(HistoryFilter filter);
std::optional<HistoryFilter> historyFilterFromRawValue(const QString& text);

// The records the filter keeps, in the history's order. Directions are compared as stored, so a
// record of an unknown direction shows only under `all`.
QList<controller::MacTransferRecord> filterRecords(
    const QList<controller::MacTransferRecord>& records, HistoryFilter filter);

// The selected record of the filtered list: none when nothing is selected or the selected record
// is filtered out or gone.
std::optional<controller::MacTransferRecord> selectedRecord(
    const QList<controller::MacTransferRecord>& filtered, const std::optional<QUuid>& selection);

// One calendar day of the list: its date in the given zone, its title, and its records in the
// history's order (never re-sorted by time).
struct HistoryDay {
  QDate date;
  QString title;
  QList<controller::MacTransferRecord> records;
};
// Groups by the calendar day of each record in `zone`, newest day first. "Today" and "Yesterday"
// are taken from `now` in the same zone; older days show their abbreviated date.
QList<HistoryDay> groupByDay(const QList<controller::MacTransferRecord>& records,
                             std::chrono::system_clock::time_point now, const QTimeZone& zone,
                             const QLocale& locale = QLocale());

// The time of day in the locale's short style, never with seconds.
QString shortTime(const QTime& time, const QLocale& locale = QLocale());

QDate localDate(std::chrono::system_clock::time_point when, const QTimeZone& zone);
QString dayTitle(QDate day, QDate today, const QLocale& locale = QLocale());

// The texts of one row.
QString recordTitle(const controller::MacTransferRecord& record);
// Method, " · ", then the time of day in the short style.
QString recordSubtitle(const controller::MacTransferRecord& record, const QTimeZone& zone,
                       const QLocale& locale = QLocale());
bool isSent(const controller::MacTransferRecord& record);
QString recordStatus(const controller::MacTransferRecord& record);
// The icon table's name of the direction tile's arrow.
QString recordSymbol(const controller::MacTransferRecord& record);

// A file shown as an encrypted package: its extension is "tindrel" in any letter case.
bool isEncryptedPackage(const QUrl& file);

}  // namespace tindrel::app
