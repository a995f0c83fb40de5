// Reading the history file: a scanner made for its one shape (an array of entries with six
// keys), fed a block at a time. What it holds is the entries and one block, never the text.
// As strict as a full JSON parser: UTF-8 checked, no comments, nothing after the array; every
// key of every entry, each of its type; values under other keys checked and stepped over.
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "controller/FileAddress.h"
#include "controller/MacTransferRecord.h"
#include "core/JsonScanner.h"
#include "formats/Unicode.h"

namespace tindrel::controller {

namespace reading {
namespace {

// About 250 years either side of the reference date: what the system clock's nanoseconds hold,
// with room to spare. A date beyond it is no date of a transfer.
constexpr double kLimitSeconds = 8.0e9;

constexpr unsigned kFirstHighSurrogate = 0xD800;
constexpr unsigned kFirstLowSurrogate = 0xDC00;
constexpr unsigned kLastLowSurrogate = 0xDFFF;

enum class Key { id, date, method, direction, names, files, other };
constexpr std::string_view kKeyNames[] = {"id", "date", "method", "direction", "names", "files"};

std::string quoted(Key key) { return "\"" + std::string(kKeyNames[int(key)]) + "\""; }

// Bytes that stand for themselves inside a JSON text: not the quote, the backslash, a control
// character or the start of a multi-byte sequence.
constexpr std::array<bool, 256> plainTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[std::size_t(c)] = c != '"' && c != '\\';
  return table;
}
constexpr std::array<bool, 256> kPlain = plainTable();

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void fail(const std::string& what) { throw RecordDecodingError(what); }

unsigned hexQuad(const char* at) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(at[i]);
    if (digit < 0) fail("not JSON: a \\u escape needs four hex digits");
    value = value * 16 + unsigned(digit);
  }
  return value;
}

// The file's text, a window at a time. `at` and `end` bound what is in memory now.
class Input {
 public:
  Input(std::FILE* file, std::size_t blockSize)
      : file_(file), block_(std::max<std::size_t>(blockSize, 1)) {
    at = end = block_.data();
  }
  explicit Input(std::string_view text) : at(text.data()), end(text.data() + text.size()) {}

  // Reads on, keeping everything from `keep` (at most `at`) in memory, and moves `keep` with
  // it. False when nothing more came: the text ended, or the file cannot be read.
  bool more(const char*& keep) {
    if (!file_ || ended_) return false;
    const std::size_t from = std::size_t(keep - block_.data());
    const std::size_t kept = std::size_t(end - keep);
    const std::size_t offset = std::size_t(at - keep);
    if (kept == block_.size()) {
      // One value fills the block: make room for the rest of it.
      block_.resize(block_.size() * 2);
    } else if (from > 0) {
      std::memmove(block_.data(), block_.data() + from, kept);
    }
    const std::size_t read = std::fread(block_.data() + kept, 1, block_.size() - kept, file_);
    if (read == 0) {
      ended_ = true;
      failed_ = std::ferror(file_) != 0;
    }
    keep = block_.data();
    at = keep + offset;
    end = keep + kept + read;
    return read > 0;
  }

  bool failed() const { return failed_; }

  const char* at;
  const char* end;

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> block_;
  bool ended_ = false;
  bool failed_ = false;
};

class RecordsParser {
 public:
  explicit RecordsParser(Input& in) : in_(in) {}

  QList<MacTransferRecord> parse() {
    skipByteOrderMark();
    if (peek() != '[') fail("the history is not an array");
    ++in_.at;
    QList<MacTransferRecord> records;
    if (peek() == ']') {
      ++in_.at;
    } else {
      for (;;) {
        records.push_back(entry());
        const int next = take();
        if (next == ',') continue;
        if (next == ']') break;
        fail("not JSON: expected ',' or ']' after an entry");
      }
    }
    if (peek() != kEnd) fail("not JSON: more follows the history");
    return records;
  }

 private:
  static constexpr int kEnd = -1;

  void skipByteOrderMark() {
    need(3, false);
    if (in_.end - in_.at >= 3 && std::memcmp(in_.at, "\xEF\xBB\xBF", 3) == 0) in_.at += 3;
  }

  // Makes `count` bytes from `at` on available; fails when the text ends first, unless told not.
  bool need(std::size_t count, bool required = true) {
    while (std::size_t(in_.end - in_.at) < count) {
      const char* keep = in_.at;
      if (!in_.more(keep)) {
        if (required) fail("not JSON: the text ends early");
        return false;
      }
    }
    return true;
  }

  // The next byte after whitespace, or kEnd when the text ends.
  int peek() {
    for (;;) {
      while (in_.at != in_.end && isSpace(*in_.at)) ++in_.at;
      if (in_.at != in_.end) return static_cast<unsigned char>(*in_.at);
      const char* keep = in_.at;
      if (!in_.more(keep)) return kEnd;
    }
  }

  // As peek, stepping over the byte.
  int take() {
    const int next = peek();
    if (next != kEnd) ++in_.at;
    return next;
  }

  void expect(char expected) {
    if (peek() != static_cast<unsigned char>(expected))
      fail(std::string("not JSON: expected '") + expected + "'");
    ++in_.at;
  }

  // The text of the string at `at` (its opening quote), unescaped. Valid until the next read.
  std::string_view text() {
    for (;;) {
      const char* const open = in_.at;
      const char* at = open + 1;
      while (at != in_.end && kPlain[static_cast<unsigned char>(*at)]) ++at;
      if (at != in_.end && *at == '"') {
        in_.at = at + 1;
        return {open + 1, std::size_t(at - open - 1)};
      }
      bool escaped = false;
      const char* const close = scanText(at, escaped);
      if (close) {
        in_.at = close + 1;
        const std::string_view body(open + 1, std::size_t(close - open - 1));
        if (!escaped) return body;
        unescaped_ = core::JsonScanner::unescaped(body);
        return unescaped_;
      }
      // The window ends inside the text: read on, keeping all of it, and look again.
      const char* keep = open;
      if (!in_.more(keep)) fail("not JSON: the text ends early");
    }
  }

  // Checks a text from `at` to its closing quote, which it returns; null when the window ends
  // first. Sets `escaped` when the text holds an escape.
  const char* scanText(const char* at, bool& escaped) const {
    const char* const end = in_.end;
    while (at != end) {
      const auto byte = static_cast<unsigned char>(*at);
      if (kPlain[byte]) {
        ++at;
      } else if (byte == '"') {
        return at;
      } else if (byte < 0x20) {
        fail("not JSON: a text holds a control character");
      } else if (byte == '\\') {
        escaped = true;
        if (end - at < 2) return nullptr;
        switch (at[1]) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            at += 2;
            break;
          case 'u': {
            if (end - at < 6) return nullptr;
            const unsigned unit = hexQuad(at + 2);
            at += 6;
            if (unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate)
              fail("not JSON: a text holds half a surrogate pair");
            if (unit >= kFirstHighSurrogate && unit < kFirstLowSurrogate) {
              if (end - at < 6) return nullptr;
              if (at[0] != '\\' || at[1] != 'u')
                fail("not JSON: a text holds half a surrogate pair");
              const unsigned low = hexQuad(at + 2);
              if (low < kFirstLowSurrogate || low > kLastLowSurrogate)
                fail("not JSON: a text holds half a surrogate pair");
              at += 6;
            }
            break;
          }
          default:
            fail("not JSON: a text holds an unknown escape");
        }
      } else {
        const auto utf8 = formats::utf8Tail(byte);
        if (!utf8) fail("not JSON: a text is not UTF-8");
        const int tail = utf8->length;
        unsigned char low = utf8->firstLow;
        unsigned char high = utf8->firstHigh;
        if (end - at <= tail) return nullptr;
        for (int i = 1; i <= tail; ++i) {
          const auto next = static_cast<unsigned char>(at[i]);
          if (next < low || next > high) fail("not JSON: a text is not UTF-8");
          low = 0x80;
          high = 0xBF;
        }
        at += 1 + tail;
      }
    }
    return nullptr;
  }

  // The number at `at`, checked as JSON writes one.
  std::string_view number() {
    for (;;) {
      const char* at = in_.at;
      while (at != in_.end && isNumberByte(*at)) ++at;
      if (at != in_.end) {
        const std::string_view found(in_.at, std::size_t(at - in_.at));
        checkNumber(found);
        in_.at = at;
        return found;
      }
      // The window ends inside the number, which may go on in the next block. No number ends
      // the text of an array.
      const char* keep = in_.at;
      if (!in_.more(keep)) fail("not JSON: the text ends early");
    }
  }

  static bool isNumberByte(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  static void checkNumber(std::string_view number) {
    const char* at = number.data();
    const char* const end = at + number.size();
    const auto digits = [&at, end] {
      const char* const first = at;
      while (at != end && isDigit(*at)) ++at;
      return at != first;
    };
    if (at != end && *at == '-') ++at;
    if (at != end && *at == '0') {
      ++at;
    } else if (!digits()) {
      fail("not JSON: a number has no digits");
    }
    if (at != end && *at == '.') {
      ++at;
      if (!digits()) fail("not JSON: a number has no digits after its point");
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
      ++at;
      if (at != end && (*at == '+' || *at == '-')) ++at;
      if (!digits()) fail("not JSON: a number has no digits in its exponent");
    }
    if (at != end) fail("not JSON: a number is followed by more of one");
  }

  void literal(std::string_view word) {
    need(word.size());
    if (std::string_view(in_.at, word.size()) != word) fail("not JSON: expected a value");
    in_.at += word.size();
  }

  // A member's key and the colon after it.
  Key key() {
    if (peek() != '"') fail("not JSON: expected a key");
    const std::string_view name = text();
    Key found = Key::other;
    for (int key = 0; key < int(Key::other); ++key)
      if (name == kKeyNames[key]) found = Key(key);
    expect(':');
    return found;
  }

  // Checks and steps over one value of any kind, however deeply it nests, without recursion.
  void skipValue() {
    std::vector<char> closers;
    for (;;) {
      const int first = peek();
      if (first == '{' || first == '[') {
        ++in_.at;
        const char closer = first == '{' ? '}' : ']';
        if (peek() != static_cast<unsigned char>(closer)) {
          closers.push_back(closer);
          if (closer == '}') key();
          continue;
        }
        ++in_.at;
      } else {
        skipScalar(first);
      }
      // After a value: the next one of the open array or object, or their ends.
      for (;;) {
        if (closers.empty()) return;
        const int next = peek();
        if (next == ',') {
          ++in_.at;
          if (closers.back() == '}') key();
          break;
        }
        if (next != static_cast<unsigned char>(closers.back()))
          fail("not JSON: expected ',' or the end of an array or object");
        ++in_.at;
        closers.pop_back();
      }
    }
  }

  void skipScalar(int first) {
    switch (first) {
      case '"':
        text();
        return;
      case 't':
        literal("true");
        return;
      case 'f':
        literal("false");
        return;
      case 'n':
        literal("null");
        return;
      default:
        if (first == '-' || (first >= '0' && first <= '9')) {
          number();
          return;
        }
        fail("not JSON: expected a value");
    }
  }

  // What a value of the wrong kind under `key` is called.
  [[noreturn]] static void wrongKind(Key key) {
    if (key == Key::date) fail("\"date\" is not a number");
    if (key == Key::names || key == Key::files) fail(quoted(key) + " is not an array");
    fail(quoted(key) + " is not text");
  }

  // A value of the wrong kind is still checked as JSON first, as a parser would find a fault
  // in it before the entry is looked at.
  [[noreturn]] void refuse(Key key) {
    skipValue();
    wrongKind(key);
  }

  double date() {
    const std::string_view found = number();
    double seconds = 0;
    const auto [end, error] = std::from_chars(found.data(), found.data() + found.size(), seconds);
    if (error == std::errc::result_out_of_range) {
      // Too small to hold reads as zero, as the platform's parser takes it; too large is refused.
      const std::size_t exponent = found.find_first_of("eE");
      if (exponent == std::string_view::npos || found.find('-', exponent) == std::string_view::npos)
        fail("\"date\" is out of range");
      seconds = 0;
    } else if (error != std::errc() || end != found.data() + found.size()) {
      fail("\"date\" is not a number");
    }
    if (!std::isfinite(seconds) || std::abs(seconds) > kLimitSeconds)
      fail("\"date\" is out of range");
    return seconds;
  }

  // The texts of an array under `key`, each handed to `add`.
  template <typename Add>
  void texts(Key key, Add add) {
    ++in_.at;  // '['
    if (peek() == ']') {
      ++in_.at;
      return;
    }
    for (;;) {
      if (peek() != '"') {
        skipValue();
        fail(quoted(key) + " holds a value that is not text");
      }
      add(text());
      const int next = take();
      if (next == ',') continue;
      if (next == ']') return;
      fail("not JSON: expected ',' or ']' in a list");
    }
  }

  MacTransferRecord entry() {
    if (peek() != '{') {
      skipValue();
      fail("an entry is not an object");
    }
    ++in_.at;
    MacTransferRecord record;
    bool seen[int(Key::other)] = {};
    QString id;
    if (peek() == '}') {
      ++in_.at;
    } else {
      for (;;) {
        const Key found = key();
        const int first = peek();
        switch (found) {
          case Key::id:
          case Key::method:
          case Key::direction: {
            if (first != '"') refuse(found);
            const std::string_view value = text();
            const QString read = QString::fromUtf8(value.data(), qsizetype(value.size()));
            if (found == Key::id) id = read;
            if (found == Key::method) record.method = read;
            if (found == Key::direction) record.direction = read;
            break;
          }
          case Key::date:
            if (first != '-' && !(first >= '0' && first <= '9')) refuse(found);
            record.date = dateFromReferenceSeconds(date());
            break;
          case Key::names:
            if (first != '[') refuse(found);
            // A key given twice counts as it was given last.
            record.names.clear();
            texts(found, [&record](std::string_view name) {
              record.names.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
            });
            record.names.squeeze();
            break;
          case Key::files:
            if (first != '[') refuse(found);
            record.files.clear();
            texts(found, [&record](std::string_view file) {
              if (isWrittenFileAddress(file)) {
                record.files.appendEncoded(file);
                return;
              }
              const std::optional<QByteArray> written = writtenAddress(file);
              if (!written) fail("\"files\" holds a text that is no address");
              record.files.appendEncoded({written->constData(), std::size_t(written->size())});
            });
            record.files.squeeze();
            break;
          case Key::other:
            skipValue();
            break;
        }
        if (found != Key::other) seen[int(found)] = true;
        const int next = take();
        if (next == ',') continue;
        if (next == '}') break;
        fail("not JSON: expected ',' or '}' in an entry");
      }
    }
    for (int key = 0; key < int(Key::other); ++key)
      if (!seen[key]) fail("missing key " + quoted(Key(key)));
    record.id = QUuid::fromString(id);
    if (record.id.isNull()) fail("\"id\" is not a UUID");
    return record;
  }

  Input& in_;
  std::string unescaped_;
};

}  // namespace
}  // namespace reading

QList<MacTransferRecord> decodeRecords(const std::string& bytes) {
  reading::Input in{std::string_view(bytes)};
  return reading::RecordsParser(in).parse();
}

QList<MacTransferRecord> decodeRecords(std::FILE* file, std::size_t blockSize) {
  reading::Input in(file, blockSize);
  try {
    QList<MacTransferRecord> records = reading::RecordsParser(in).parse();
    if (in.failed()) throw RecordReadError("the file cannot be read");
    return records;
  } catch (const RecordDecodingError&) {
    if (in.failed()) throw RecordReadError("the file cannot be read");
    throw;
  }
}

}  // namespace tindrel::controller
