#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controller/RecordFiles.h"

namespace tindrel::controller {

// One entry of the activity history. The method and direction are kept as the text read, not
// checked, so an entry written by a newer version still shows.
struct MacTransferRecord {
  using TimePoint = std::chrono::system_clock::time_point;

  QUuid id;
  TimePoint date;
  QString method;
  QString direction;
  QStringList names;
  // The sent files, the packages of a cable send, or the received files.
  RecordFiles files;

  friend bool operator==(const MacTransferRecord&, const MacTransferRecord&) = default;
};

// An entry that cannot be read back: a key missing, a value of the wrong type, an id or file
// address that is none. Names the field.
class RecordDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Dates travel as seconds since 2001-01-01 00:00:00 UTC, the form the product's other apps write,
// so a history copied from one of them reads here.
double secondsSinceReferenceDate(MacTransferRecord::TimePoint date);
MacTransferRecord::TimePoint dateFromReferenceSeconds(double seconds);

// The upper-case hyphenated text the history stores ids in.
QString canonicalText(const QUuid& id);

// The history file's form: one compact JSON array, in list order, each entry's keys in the order
// id, date, method, direction, names, files. Throws RecordDecodingError for anything but an array
// of complete entries; no entry is dropped on its own.
std::string encodeRecords(const QList<MacTransferRecord>& records);
QList<MacTransferRecord> decodeRecords(const std::string& bytes);

// As encodeRecords, handed to `write` a piece at a time, so a history that names a million files
// is never whole in memory as text; false from `write` ends the encoding, and then so does the
// result.
bool encodeRecords(const QList<MacTransferRecord>& records,
                   const std::function<bool(std::string_view)>& write);
// As decodeRecords, read from `file` a block at a time: what is held is the entries, never the
// text (a single value longer than a block grows it). A file that cannot be read to its end
// throws RecordReadError.
constexpr std::size_t kRecordsReadBlock = std::size_t(1) << 20;
QList<MacTransferRecord> decodeRecords(std::FILE* file, std::size_t blockSize = kRecordsReadBlock);

class RecordReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tindrel::controller
