/*
 * Computes what an activity list shows from plain values, without keeping any state. Records are
 * first narrowed by direction and then grouped by local calendar day, and small functions produce
 * each row's texts. Days and times both go through inZone(), so a row's time agrees with the day
 * it is listed under. The stored direction text decides both the filtering and the sent or
 * received wording.
 */
#include "app/pages/ActivityRules.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <map>

namespace tindrel::app {

namespace {

// Compared exactly with the stored direction, including letter case, so these must match what the
// records hold.
const QString kSend = QStringLiteral("Send");
const QString kReceive = QStringLiteral("Receive");

QDateTime inZone(std::chrono::system_clock::time_point when, const QTimeZone& zone) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

}  // namespace

// Cuts the seconds and the separator before them out of the locale's format: "h:mm:ss AP" becomes
// "h:mm AP" and "HH.mm.ss" becomes "HH.mm". A format without seconds passes unchanged.
QString shortTime(const QTime& time, const QLocale& locale) {
  static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
  QString format = locale.timeFormat(QLocale::ShortFormat);
  format.remove(seconds);
  return locale.toString(time, format);
}

QString rawValue(HistoryFilter filter) {
  switch (filter) {
    case HistoryFilter::all:
      return QStringLiteral("All");
    case HistoryFilter::sent:
      return QStringLiteral("Sent");
    case HistoryFilter::received:
      return QStringLiteral("Received");
  }
  return {};
}

// Searches through rawValue(), so both directions share one set of names. The match is exact:
// "Sent" is found and "sent" is not.
std::optional<HistoryFilter> historyFilterFromRawValue(const QString& text) {
  for (HistoryFilter filter : kAllHistoryFilters) {
    if (rawValue(filter) == text) {
      return filter;
    }
  }
  return std::nullopt;
}

QList<controller::MacTransferRecord> filterRecords(
    const QList<controller::MacTransferRecord>& records, HistoryFilter filter) {
  if (filter == HistoryFilter::all) {
    return records;
  }
  // Both choices are named constants of the same type, so the reference binds to one of them and
  // no string is copied.
  const QString& wanted = filter == HistoryFilter::sent ? kSend : kReceive;
  QList<controller::MacTransferRecord> kept;
  for (const auto& record : records) {
    if (record.direction == wanted) {
      kept.append(record);
    }
  }
  return kept;
}

std::optional<controller::MacTransferRecord> selectedRecord(
    const QList<controller::MacTransferRecord>& filtered, const std::optional<QUuid>& selection) {
  if (!selection) {
    return std::nullopt;
  }
  for (const auto& record : filtered) {
    if (record.id == *selection) {
      return record;
    }
  }
  return std::nullopt;
}

QDate localDate(std::chrono::system_clock::time_point when, const QTimeZone& zone) {
  return inZone(when, zone).date();
}

// A day after today, possible when a record's date is ahead of the clock, gets its date like an
// older one. The order of the parts is fixed, as in "Jan 5, 2025", and only the month's name
// follows the locale.
QString dayTitle(QDate day, QDate today, const QLocale& locale) {
  if (day == today) {
    return QStringLiteral("Today");
  }
  if (day == today.addDays(-1)) {
    return QStringLiteral("Yesterday");
  }
  // The abbreviated style: the month's short name, the day and the year.
  return locale.toString(day, QStringLiteral("MMM d, yyyy"));
}

// Records of one day need not be adjacent. With A on 10 May, B on 9 May and C on 10 May, the
// result is 10 May with A and C, then 9 May with B. No records give an empty list, and days
// without records do not appear.
QList<HistoryDay> groupByDay(const QList<controller::MacTransferRecord>& records,
                             std::chrono::system_clock::time_point now, const QTimeZone& zone,
                             const QLocale& locale) {
  // Keyed by day, newest first; each day keeps the history's order of its records.
  std::map<QDate, QList<controller::MacTransferRecord>, std::greater<>> days;
  for (const auto& record : records) {
    days[localDate(record.date, zone)].append(record);
  }
  const QDate today = localDate(now, zone);
  QList<HistoryDay> grouped;
  grouped.reserve(qsizetype(days.size()));
  for (auto& [date, dayRecords] : days) {
    // The map is discarded after this loop, so each day's list is moved out and not copied.
    grouped.append(HistoryDay{date, dayTitle(date, today, locale), std::move(dayRecords)});
  }
  return grouped;
}

// The first name stands for the whole transfer; a record without names still gets a title.
QString recordTitle(const controller::MacTransferRecord& record) {
  return record.names.isEmpty() ? QStringLiteral("Transfer") : record.names.first();
}

QString recordSubtitle(const controller::MacTransferRecord& record, const QTimeZone& zone,
                       const QLocale& locale) {
  return record.method + QStringLiteral(" · ") +
         shortTime(inZone(record.date, zone).time(), locale);
}

// Everything that is not exactly "Send" counts as received in the status and the symbol, also a
// direction that neither the sent nor the received filter keeps.
bool isSent(const controller::MacTransferRecord& record) { return record.direction == kSend; }

QString recordStatus(const controller::MacTransferRecord& record) {
  return isSent(record) ? QStringLiteral("Completed") : QStringLiteral("Received");
}

QString recordSymbol(const controller::MacTransferRecord& record) {
  return isSent(record) ? QStringLiteral("call_made") : QStringLiteral("call_received");
}

// Only the last path segment is examined, so a dot in a folder's name does not count.
// "a.tar.TINDREL" gives "TINDREL", which matches once lowered; a name without a dot gives -1 and
// is refused.
bool isEncryptedPackage(const QUrl& file) {
  const QString name = file.path().section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && name.mid(dot + 1).toLower() == QLatin1String("tindrel");
}

}  // namespace tindrel::app
