#include "controller/MacTransferRecord.h"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

namespace tindrel::controller {

namespace {

using Json = nlohmann::json;

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr std::chrono::seconds kReferenceDate{978'307'200};
// How much text is handed on at a time.
constexpr std::size_t kBlockSize = 1 << 20;

// Bytes written into a JSON text as they are.
constexpr std::array<bool, 256> writtenAsIsTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x100; ++c) table[std::size_t(c)] = c != '"' && c != '\\';
  return table;
}
constexpr std::array<bool, 256> kWrittenAsIs = writtenAsIsTable();

// Appends `text` as a JSON string, escaped as the encoder of the product's other apps does.
void appendText(std::string& out, std::string_view text) {
  out.push_back('"');
  // Most texts need no escape at all: they go in one piece.
  std::size_t plain = 0;
  while (plain < text.size() && kWrittenAsIs[static_cast<unsigned char>(text[plain])]) ++plain;
  out.append(text.data(), plain);
  for (const char c : text.substr(plain)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void appendText(std::string& out, const QString& text) {
  // A name in plain ASCII, as most are, goes straight in without a conversion of its own.
  const qsizetype size = text.size();
  const QChar* const units = text.constData();
  const std::size_t start = out.size();
  out.push_back('"');
  qsizetype index = 0;
  for (; index < size; ++index) {
    const char16_t unit = units[index].unicode();
    if (unit >= 0x80 || !kWrittenAsIs[unit]) break;
    out.push_back(char(unit));
  }
  if (index == size) {
    out.push_back('"');
    return;
  }
  out.resize(start);
  const QByteArray utf8 = text.toUtf8();
  appendText(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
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

bool encodeRecords(const QList<MacTransferRecord>& records,
                   const std::function<bool(std::string_view)>& write) {
  std::string out;
  out.reserve(kBlockSize + 64 * 1024);
  const auto handOn = [&out, &write](bool last) {
    if (!last && out.size() < kBlockSize) return true;
    const bool ok = write(out);
    out.clear();
    return ok;
  };
  out.push_back('[');
  for (qsizetype index = 0; index < records.size(); ++index) {
    const MacTransferRecord& record = records[index];
    if (index > 0) out.push_back(',');
    out += "{\"id\":";
    appendText(out, canonicalText(record.id));
    // The number as the JSON library writes it: the shortest text that reads back the same.
    out += ",\"date\":" + Json(secondsSinceReferenceDate(record.date)).dump();
    out += ",\"method\":";
    appendText(out, record.method);
    out += ",\"direction\":";
    appendText(out, record.direction);
    out += ",\"names\":[";
    for (qsizetype name = 0; name < record.names.size(); ++name) {
      if (name > 0) out.push_back(',');
      appendText(out, record.names[name]);
      if (!handOn(false)) return false;
    }
    out += "],\"files\":[";
    for (qsizetype file = 0; file < record.files.size(); ++file) {
      if (file > 0) out.push_back(',');
      appendText(out, record.files.text(file));
      if (!handOn(false)) return false;
    }
    out += "]}";
  }
  out.push_back(']');
  return handOn(true);
}

std::string encodeRecords(const QList<MacTransferRecord>& records) {
  std::string text;
  encodeRecords(records, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

}  // namespace tindrel::controller
