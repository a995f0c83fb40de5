#include "controller/MacTransferRecord.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tindrel::controller {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr std::chrono::seconds kReferenceDate{978'307'200};
// About 250 years either side of the reference date: what the system clock's nanoseconds hold,
// with room to spare. A date beyond it is no date of a transfer.
constexpr double kLimitSeconds = 8.0e9;

const Json& field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw RecordDecodingError(std::string("missing key \"") + key + "\"");
  return *found;
}

QString text(const Json& object, const char* key) {
  const Json& value = field(object, key);
  if (!value.is_string()) throw RecordDecodingError(std::string("\"") + key + "\" is not text");
  return QString::fromStdString(value.get<std::string>());
}

std::vector<QString> texts(const Json& object, const char* key) {
  const Json& value = field(object, key);
  if (!value.is_array()) throw RecordDecodingError(std::string("\"") + key + "\" is not an array");
  std::vector<QString> result;
  result.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string())
      throw RecordDecodingError(std::string("\"") + key + "\" holds a value that is not text");
    result.push_back(QString::fromStdString(element.get<std::string>()));
  }
  return result;
}

MacTransferRecord decodeRecord(const Json& object) {
  if (!object.is_object()) throw RecordDecodingError("an entry is not an object");
  MacTransferRecord record;
  const QString id = text(object, "id");
  record.id = QUuid::fromString(id);
  if (record.id.isNull()) throw RecordDecodingError("\"id\" is not a UUID");
  const Json& date = field(object, "date");
  if (!date.is_number()) throw RecordDecodingError("\"date\" is not a number");
  const double seconds = date.get<double>();
  if (!std::isfinite(seconds) || std::abs(seconds) > kLimitSeconds)
    throw RecordDecodingError("\"date\" is out of range");
  record.date = dateFromReferenceSeconds(seconds);
  record.method = text(object, "method");
  record.direction = text(object, "direction");
  for (QString& name : texts(object, "names")) record.names.push_back(std::move(name));
  for (const QString& address : texts(object, "files")) {
    QUrl url(address, QUrl::StrictMode);
    // A hand-edited address can hold a text the parser takes in one form and writes in another
    // (a second "#" comes back as "%23"): keep the form it writes, so what is read here reads the
    // same after the next save.
    if (url.isValid()) url = QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid())
      throw RecordDecodingError("\"files\" holds a text that is no address");
    record.files.push_back(std::move(url));
  }
  return record;
}

}  // namespace

double secondsSinceReferenceDate(MacTransferRecord::TimePoint date) {
  const auto sinceReference = date.time_since_epoch() - kReferenceDate;
  return std::chrono::duration<double>(sinceReference).count();
}

MacTransferRecord::TimePoint dateFromReferenceSeconds(double seconds) {
  return MacTransferRecord::TimePoint(
      kReferenceDate + std::chrono::duration_cast<MacTransferRecord::TimePoint::duration>(
                           std::chrono::duration<double>(seconds)));
}

QString canonicalText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::string encodeRecords(const QList<MacTransferRecord>& records) {
  OrderedJson array = OrderedJson::array();
  for (const MacTransferRecord& record : records) {
    OrderedJson object;
    object["id"] = canonicalText(record.id).toStdString();
    object["date"] = secondsSinceReferenceDate(record.date);
    object["method"] = record.method.toStdString();
    object["direction"] = record.direction.toStdString();
    OrderedJson names = OrderedJson::array();
    for (const QString& name : record.names) names.push_back(name.toStdString());
    object["names"] = std::move(names);
    OrderedJson files = OrderedJson::array();
    for (const QUrl& file : record.files)
      files.push_back(file.toString(QUrl::FullyEncoded).toStdString());
    object["files"] = std::move(files);
    array.push_back(std::move(object));
  }
  return array.dump();
}

QList<MacTransferRecord> decodeRecords(const std::string& bytes) {
  Json document;
  try {
    document = Json::parse(bytes);
  } catch (const Json::exception& error) {
    throw RecordDecodingError(std::string("not JSON: ") + error.what());
  }
  if (!document.is_array()) throw RecordDecodingError("the history is not an array");
  QList<MacTransferRecord> records;
  records.reserve(static_cast<qsizetype>(document.size()));
  for (const Json& element : document) records.push_back(decodeRecord(element));
  return records;
}

}  // namespace tindrel::controller
