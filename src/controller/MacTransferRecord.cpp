#include "controller/MacTransferRecord.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace tindrel::controller {

namespace {

using Json = nlohmann::json;

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr std::chrono::seconds kReferenceDate{978'307'200};
// About 250 years either side of the reference date: what the system clock's nanoseconds hold,
// with room to spare. A date beyond it is no date of a transfer.
constexpr double kLimitSeconds = 8.0e9;
// How much text is read or handed on at a time.
constexpr std::size_t kBlockSize = 1 << 20;

// The keys of an entry, in the order they are written.
enum class Key { id, date, method, direction, names, files, other };
constexpr const char* kKeyNames[] = {"id", "date", "method", "direction", "names", "files"};

Key keyOf(const std::string& name) {
  for (int key = 0; key < int(Key::other); ++key)
    if (name == kKeyNames[key]) return Key(key);
  return Key::other;
}

std::string quoted(Key key) { return std::string("\"") + kKeyNames[int(key)] + "\""; }

// Reads the history's array event by event and builds each entry as its values arrive, so the
// text is never held as a tree: a history naming a million files costs its entries and no more.
// As strict as decoding the whole text: every key of every entry, each of its type.
class RecordsReader final : public nlohmann::json_sax<Json> {
 public:
  QList<MacTransferRecord> records;

  bool null() override { return scalar("a null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t value) override { return number(double(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(double(value)); }
  bool number_float(number_float_t value, const string_t&) override { return number(value); }
  bool binary(binary_t&) override { return scalar("binary"); }

  bool string(string_t& value) override {
    switch (place_) {
      case Place::skipping:
        return true;
      case Place::entry:
        switch (key_) {
          case Key::id:
          case Key::method:
          case Key::direction:
            seen_[int(key_)] = true;
            texts_[int(key_)] = QString::fromStdString(value);
            return true;
          case Key::date:
            throw RecordDecodingError("\"date\" is not a number");
          case Key::names:
          case Key::files:
            throw RecordDecodingError(quoted(key_) + " is not an array");
          case Key::other:
            return true;
        }
        return true;
      case Place::list:
        if (key_ == Key::names) {
          current_.names.push_back(QString::fromStdString(value));
        } else {
          current_.files.push_back(address(QString::fromStdString(value)));
        }
        return true;
      default:
        return misplaced();
    }
  }

  bool start_object(std::size_t) override {
    switch (place_) {
      case Place::skipping:
        ++skipping_;
        return true;
      case Place::entries:
        place_ = Place::entry;
        current_ = MacTransferRecord();
        for (bool& seen : seen_) seen = false;
        key_ = Key::other;
        return true;
      case Place::entry:
        return nested();
      default:
        return misplaced();
    }
  }

  bool key(string_t& name) override {
    if (place_ == Place::entry) key_ = keyOf(name);
    return true;
  }

  bool end_object() override {
    if (place_ == Place::skipping) return unnest();
    records.push_back(finish());
    place_ = Place::entries;
    return true;
  }

  bool start_array(std::size_t) override {
    switch (place_) {
      case Place::skipping:
        ++skipping_;
        return true;
      case Place::top:
        place_ = Place::entries;
        return true;
      case Place::entry:
        if (key_ == Key::names || key_ == Key::files) {
          // A key given twice counts as it was given last.
          if (key_ == Key::names)
            current_.names.clear();
          else
            current_.files.clear();
          seen_[int(key_)] = true;
          place_ = Place::list;
          return true;
        }
        return nested();
      default:
        return misplaced();
    }
  }

  bool end_array() override {
    switch (place_) {
      case Place::skipping:
        return unnest();
      case Place::list:
        place_ = Place::entry;
        return true;
      default:
        place_ = Place::done;
        return true;
    }
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    throw RecordDecodingError(std::string("not JSON: ") + error.what());
  }

 private:
  enum class Place { top, entries, entry, list, skipping, done };

  bool number(double value) {
    if (place_ == Place::entry && key_ == Key::date) {
      if (!std::isfinite(value) || std::abs(value) > kLimitSeconds)
        throw RecordDecodingError("\"date\" is out of range");
      seen_[int(Key::date)] = true;
      current_.date = dateFromReferenceSeconds(value);
      return true;
    }
    return scalar("a number");
  }

  // A value that is neither text nor a number: right only under a key no entry reads.
  bool scalar(const char* what) {
    if (place_ == Place::skipping) return true;
    if (place_ == Place::entry) {
      if (key_ == Key::other) return true;
      if (key_ == Key::date) throw RecordDecodingError("\"date\" is not a number");
      if (key_ == Key::names || key_ == Key::files)
        throw RecordDecodingError(quoted(key_) + " is not an array");
      throw RecordDecodingError(quoted(key_) + " is not text");
    }
    if (place_ == Place::list)
      throw RecordDecodingError(quoted(key_) + " holds a value that is not text");
    return misplaced(what);
  }

  // An array or object as the value of a key.
  bool nested() {
    if (key_ != Key::other) return scalar("a nested value");
    place_ = Place::skipping;
    skipping_ = 1;
    return true;
  }

  bool unnest() {
    if (--skipping_ == 0) place_ = Place::entry;
    return true;
  }

  bool misplaced(const char* = nullptr) {
    if (place_ == Place::top) throw RecordDecodingError("the history is not an array");
    if (place_ == Place::list)
      throw RecordDecodingError(quoted(key_) + " holds a value that is not text");
    throw RecordDecodingError("an entry is not an object");
  }

  static QUrl address(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
      throw RecordDecodingError("\"files\" holds a text that is no address");
    // A hand-edited address can hold a text the parser takes in one form and writes in another
    // (a second "#" comes back as "%23"): keep the form it writes, so what is read here reads
    // the same after the next save.
    const QString written = url.toString(QUrl::FullyEncoded);
    if (written != text) url = QUrl(written, QUrl::StrictMode);
    return url;
  }

  MacTransferRecord finish() {
    for (int key = 0; key < int(Key::other); ++key)
      if (!seen_[key]) throw RecordDecodingError("missing key " + quoted(Key(key)));
    current_.id = QUuid::fromString(texts_[int(Key::id)]);
    if (current_.id.isNull()) throw RecordDecodingError("\"id\" is not a UUID");
    current_.method = std::move(texts_[int(Key::method)]);
    current_.direction = std::move(texts_[int(Key::direction)]);
    return std::move(current_);
  }

  Place place_ = Place::top;
  Key key_ = Key::other;
  int skipping_ = 0;
  bool seen_[int(Key::other)] = {};
  QString texts_[int(Key::other)];
  MacTransferRecord current_;
};

// The file's bytes a block at a time, as the parser takes them one by one.
class BlockReader {
 public:
  explicit BlockReader(std::FILE* file) : file_(file), block_(kBlockSize) {}

  bool atEnd() {
    if (at_ < size_) return false;
    if (!ended_) {
      size_ = std::fread(block_.data(), 1, block_.size(), file_);
      at_ = 0;
      if (size_ == 0) {
        ended_ = true;
        failed_ = std::ferror(file_) != 0;
      }
    }
    return at_ >= size_;
  }
  const char& current() const { return block_[at_]; }
  void advance() { ++at_; }
  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  std::vector<char> block_;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

class BlockIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  BlockIterator() = default;
  explicit BlockIterator(BlockReader& reader) : reader_(&reader) {}

  reference operator*() const { return reader_->current(); }
  BlockIterator& operator++() {
    reader_->advance();
    return *this;
  }
  BlockIterator operator++(int) {
    BlockIterator before = *this;
    ++*this;
    return before;
  }
  // The only comparison the parser makes is with the end.
  friend bool operator==(const BlockIterator& a, const BlockIterator& b) {
    return a.ended() == b.ended();
  }

 private:
  bool ended() const { return !reader_ || reader_->atEnd(); }
  BlockReader* reader_ = nullptr;
};

// Appends `text` as a JSON string, escaped as the encoder of the product's other apps does.
void appendText(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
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
      const QByteArray encoded = record.files[file].toEncoded(QUrl::FullyEncoded);
      appendText(out, std::string_view(encoded.constData(), std::size_t(encoded.size())));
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

QList<MacTransferRecord> decodeRecords(const std::string& bytes) {
  RecordsReader reader;
  Json::sax_parse(bytes, &reader);
  return std::move(reader.records);
}

QList<MacTransferRecord> decodeRecords(std::FILE* file) {
  BlockReader blocks(file);
  RecordsReader reader;
  try {
    Json::sax_parse(BlockIterator(blocks), BlockIterator(), &reader);
  } catch (const RecordDecodingError&) {
    if (blocks.failed()) throw RecordReadError("the file cannot be read");
    throw;
  }
  if (blocks.failed()) throw RecordReadError("the file cannot be read");
  return std::move(reader.records);
}

}  // namespace tindrel::controller
