/*
 * Checks the text forms a transfer history relies on: method and direction values, file sizes and
 * kinds, file addresses, and the JSON that records are saved as. Round-trip tests push records
 * through encodeRecords and decodeRecords and compare the result with what went in.
 * decodeThroughFile repeats the reading in blocks of several sizes, so a value split between two
 * reads must decode as it does from memory. The address test takes QUrl as the reference for
 * writtenAddress and isWrittenFileAddress. historyEntry and entryWith put JSON together by hand,
 * since malformed texts and doubled keys are needed as input.
 */
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "controller/ControllerTestSupport.h"
#include "controller/FileAddress.h"
#include "controller/MacMethod.h"
#include "controller/MacTransferFile.h"
#include "controller/MacTransferRecord.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;

TEST(MacMethodTest, OnlyTheExactRawValuesMakeACase) {
  struct Case {
    const char* text;
    std::optional<MacMethod> method;
    std::optional<MacDirection> direction;
  };
  // Each text goes to both parsers, so a row also states what the other one must refuse: "Send" is
  // a direction and no method. The last four rows fail on letter case, a trailing space or
  // emptiness, and both parsers must answer nullopt.
  const Case cases[] = {
      {"Wireless", MacMethod::wireless, std::nullopt},
      {"Cable", MacMethod::cable, std::nullopt},
      {"Send", std::nullopt, MacDirection::send},
      {"Receive", std::nullopt, MacDirection::receive},
      {"wireless", std::nullopt, std::nullopt},
      {"CABLE", std::nullopt, std::nullopt},
      {"Send ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(methodFromRawValue(QString::fromUtf8(c.text)), c.method);
    EXPECT_EQ(directionFromRawValue(QString::fromUtf8(c.text)), c.direction);
  }
  // The table spells the texts out; these loops tie rawValue to the parsers, so a listed value
  // whose written text is not read back fails here.
  for (const MacMethod method : kAllMethods)
    EXPECT_EQ(methodFromRawValue(rawValue(method)), method);
  for (const MacDirection direction : kAllDirections)
    EXPECT_EQ(directionFromRawValue(rawValue(direction)), direction);
}

TEST(MacTransferFileTest, SizeAndKindComeFromTheFileAndItsName) {
  testing::TempDir dir;
  const fs::path report = dir / "Report.pdf";
  testing::writeFile(report, testing::patternBytes(1500));
  const fs::path unknown = dir / "notes.zzqx";
  testing::writeFile(unknown, testing::patternBytes(10));
  const fs::path folder = dir / "Holiday";
  fs::create_directory(folder);

  const auto pdf = MacTransferFile::fromPath(report);
  EXPECT_EQ(pdf.name, QStringLiteral("Report.pdf"));
  // 1500 bytes must read as 2 KB: units of 1000 give 1.5, rounded up, while units of 1024 would
  // give 1.46 and round to 1.
  EXPECT_EQ(pdf.size, QStringLiteral("2 KB"));
  // The wording for a known type is left open. It must only differ from "File", the fallback that
  // the unknown suffix .zzqx gets below.
  EXPECT_NE(pdf.kind, QStringLiteral("File"));
  EXPECT_EQ(pdf.detail(), pdf.kind + QStringLiteral(" \u00B7 2 KB"));

  const auto other = MacTransferFile::fromPath(unknown);
  EXPECT_EQ(other.kind, QStringLiteral("File"));
  EXPECT_EQ(other.detail(), QStringLiteral("File \u00B7 10 bytes"));

  // A folder and a file that is gone have no size; the detail line is the kind alone.
  for (const fs::path& path : {folder, dir / "gone.zzqx"}) {
    // The missing size is nullopt, not "0 bytes", and detail() must then drop the separating dot
    // as well.
    const auto file = MacTransferFile::fromPath(path);
    EXPECT_EQ(file.size, std::nullopt) << path;
    EXPECT_EQ(file.detail(), file.kind) << path;
  }
}

TEST(MacTransferRecordTest, EncodesTheHistoryFormAndReadsItBack) {
  const MacTransferRecord record{
      QUuid::fromString(QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}")),
      testing::kTestNow,
      QStringLiteral("Cable"),
      QStringLiteral("Send"),
      {QStringLiteral("a b.jpg")},
      {QUrl::fromLocalFile(QStringLiteral("/tmp/a b.tindrel"))}};
  // The id goes in lowercase with braces and comes out uppercase without them. The space in "a b"
  // stays as it is in names but becomes %20 in files, and a date of whole seconds still carries
  // ".0". The comparison is on exact bytes, so a reordered key or an added space fails it.
  const std::string bytes = encodeRecords({record});
  // 2026-01-01 is 788918400 s after 2001-01-01; keys in the order the product writes them.
  EXPECT_EQ(bytes, R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":788918400.0,)"
                   R"("method":"Cable","direction":"Send","names":["a b.jpg"],)"
                   R"("files":["file:///tmp/a%20b.tindrel"]}])");
  EXPECT_EQ(decodeRecords(bytes), QList<MacTransferRecord>{record});
}

// An address the parser reads in one form and writes in another must read the same after the
// next save, or a history read at start and saved again would no longer match itself.
TEST(MacTransferRecordTest, AnAddressReadsTheSameAfterItIsSavedAgain) {
  // In the first two, the first # opens the URL's fragment and the second falls inside it, where a
  // strictly written URL needs %23. In the third, %23 belongs to the path, and turning it into a
  // bare # would cut the path at /a.
  for (const char* address : {"file:///home/u##/notes%202.txt", "file:///a#b#c", "file:///a%23b"}) {
    // Built by hand so that the address reaches the decoder exactly as typed here, without
    // encodeRecords first putting it into its own form.
    const std::string bytes =
        std::string(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1.0,)") +
        R"("method":"Cable","direction":"Send","names":["a"],"files":[")" + address + R"("]}])";
    const QList<MacTransferRecord> read = decodeRecords(bytes);
    EXPECT_EQ(decodeRecords(encodeRecords(read)), read) << address;
  }
}

// The history's text through a file, `blockSize` bytes read at a time.
QList<MacTransferRecord> decodeThroughFile(const std::string& text, std::size_t blockSize) {
  testing::TempDir dir;
  const fs::path path = dir / "history.json";
  // Copying from begin to end keeps a NUL byte, which one refused case below has after the closing
  // bracket.
  testing::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("cannot open the history");
  try {
    QList<MacTransferRecord> records = decodeRecords(file, blockSize);
    std::fclose(file);
    return records;
  } catch (...) {
    // The file is closed before the exception goes on, and the bare throw passes on the same
    // exception, so callers can still expect RecordDecodingError.
    std::fclose(file);
    throw;
  }
}

// Block sizes that cut every kind of value somewhere, and the size the history is read with.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 7, 64, kRecordsReadBlock};

TEST(MacTransferRecordTest, ARecordReadsBackAsItWasWrittenWhateverItsPathsHold) {
  const char* const paths[] = {
      "/home/u/plain.txt",
      "/home/u/.local/share/Tindrel/Native Mac/received/.tindrel-E621E1F8/IMG_0001.jpg",
      "/home/u/100% sure.txt",
      "/home/u/%20 and %2F and %zz, as typed.txt",
      "/home/u/café/naïve résumé.pdf",
      "/home/u/日本語/写真 1.jpg",
      "/home/u/a smile \U0001F600.png",
      "/home/u/a#b?c#d.txt",
      "/home/u/quote \" and back\\slash.txt",
      "/home/u/[brackets] {braces} <angles> ^caret `tick` |pipe|.txt",
      "/home/u/tab\there and new\nline.txt",
      "/home/u/sub-delims !$&'()*+,;=:@~.txt",
      "/home/u/ends in a space ",
  };
  QList<MacTransferRecord> records;
  // Gathers the 13 paths in one record, so that lists of many names and files are tested beside
  // the lists of one.
  MacTransferRecord all{QUuid::createUuid(),
                        testing::kTestNow,
                        QStringLiteral("Wireless"),
                        QStringLiteral("Receive"),
                        {},
                        {}};
  for (const char* const path : paths) {
    SCOPED_TRACE(path);
    const QString local = QString::fromUtf8(path);
    // fromLocalFile takes the path literally. A typed %20 is three characters of the name, so it
    // must be written as %2520 and must not come back as a space.
    const QUrl url = QUrl::fromLocalFile(local);
    const MacTransferRecord record{QUuid::createUuid(),     testing::kTestNow,
                                   QStringLiteral("Cable"), QStringLiteral("Send"),
                                   {url.fileName()},        {url}};
    const std::string bytes = encodeRecords({record});
    const QList<MacTransferRecord> read = decodeRecords(bytes);
    // ASSERT rather than EXPECT, because the lines below index read[0], which an empty list does
    // not have.
    ASSERT_EQ(read, QList<MacTransferRecord>{record}) << bytes;
    EXPECT_EQ(read[0].files[0], url);
    EXPECT_EQ(read[0].files[0].toLocalFile(), local);
    EXPECT_EQ(read[0].names[0], url.fileName());
    // Encoding what was read must give the same bytes, so that repeated loading and saving does
    // not change the history.
    EXPECT_EQ(encodeRecords(read), bytes);
    records.push_back(record);
    all.names.push_back(url.fileName());
    all.files.push_back(url);
  }
  records.push_back(all);
  // The 13 single records and the combined one are written together, then read at each block size.
  // At size 1 a multi-byte character, an escape or a number is always split between reads; larger
  // sizes move the cuts to other places.
  const std::string bytes = encodeRecords(records);
  for (const std::size_t blockSize : kBlockSizes) {
    SCOPED_TRACE(blockSize);
    EXPECT_EQ(decodeThroughFile(bytes, blockSize), records);
  }
}

// What QUrl writes for `text`, read strictly, as the history kept addresses before it judged
// them itself; none for no address.
std::optional<QByteArray> writtenByQUrl(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (text.isEmpty() || !url.isValid()) return std::nullopt;
  // When QUrl's written form differs from the text, that form is parsed and written once more, so
  // the result is what the address becomes after a save and another reading.
  const QString written = url.toString(QUrl::FullyEncoded);
  if (written != text) url = QUrl(written, QUrl::StrictMode);
  return url.toEncoded(QUrl::FullyEncoded);
}

// Fault this guards: an address taken as already written that QUrl would write otherwise reads
// back as another file, or no file, after the next save.
TEST(FileAddressTest, AnAddressTakenWithoutTheParserIsOneQUrlWritesTheSame) {
  // The pieces are 95 printable ASCII characters, the 256 byte values as escapes in upper and
  // lower case hex, and 8 odd ones such as a bare %, a cut or invalid escape and dot segments: 615
  // in all.
  std::vector<std::string> pieces;
  for (int c = 0x20; c < 0x7F; ++c) pieces.emplace_back(1, char(c));
  for (int byte = 0; byte < 0x100; ++byte) {
    // Room for the percent sign, two hex digits and the closing NUL.
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", byte);
    pieces.emplace_back(escape);
    std::snprintf(escape, sizeof escape, "%%%02x", byte);
    pieces.emplace_back(escape);
  }
  for (const char* other : {"\xC3\xA9", "\x01", "%", "%4", "%G0", "//", "/./", "/../"})
    pieces.emplace_back(other);

  std::vector<std::string> texts;
  // Each piece follows six beginnings, which makes 3690 texts. The b behind it matters too: "%"
  // turns into the malformed "%b", while "%4" turns into the complete escape "%4b".
  for (const char* prefix : {"file:///", "file://", "file:", "file:////", "File:///", "http:///"})
    for (const std::string& piece : pieces) texts.push_back(prefix + piece + "b");
  // The fixed seed, and % in place of a standard distribution, whose results may differ between
  // libraries, give the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20261218);
  for (int i = 0; i < 20'000; ++i) {
    std::string text = "file:///";
    const int count = 1 + int(random() % 6);
    for (int piece = 0; piece < count; ++piece) text += pieces[random() % pieces.size()];
    texts.push_back(text);
  }
  // Delimiters and escapes close together, where a text can read one way and write another.
  const char* const tricky[] = {"#", "?", "%", "%23", "%2F", "%3F", "%41", "%e9", "%C3%A9",
                                "[", "]", "@", ":",   "/",   ".",   "a",   " ",   "\xC3\xA9"};
  for (int i = 0; i < 20'000; ++i) {
    std::string text = "file:///";
    const int count = 1 + int(random() % 8);
    for (int piece = 0; piece < count; ++piece) text += tricky[random() % std::size(tricky)];
    texts.push_back(text);
  }
  // Without this count, a judgement that refused all texts would skip the checks in the branch
  // below and still pass.
  int taken = 0;
  for (const std::string& text : texts) {
    const QString given = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // The check runs one way only: a text that is taken must come out of QUrl unchanged, but
    // refusing one that QUrl would also keep is no failure.
    if (isWrittenFileAddress(text)) {
      ++taken;
      const QUrl url(given, QUrl::StrictMode);
      ASSERT_TRUE(url.isValid()) << text;
      ASSERT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), text);
    }
    // Whatever isWrittenFileAddress answered, writtenAddress must agree with the reference,
    // nullopt for an invalid text included.
    ASSERT_EQ(writtenAddress(text), writtenByQUrl(given)) << text;
  }
  // The fast judgement is used at all, and for the paths a restore makes.
  EXPECT_GT(taken, 1000);
  EXPECT_TRUE(isWrittenFileAddress(
      "file:///home/u/.local/share/Tindrel/Native%20Mac/received/.tindrel-E621E1F8/"
      "caf%C3%A9%20100%25.jpg"));
}

// Values are pasted in as raw JSON, so a string must bring its own quotes and malformed values
// pass through untouched. Members keep their order and repeated keys stay, which the test for
// doubled keys needs. A comma goes in once the text holds more than the opening brace.
std::string historyEntry(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "{";
  for (const auto& [key, value] : members)
    text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":") + value;
  return text + "}";
}

// A complete, valid entry that the cases below alter one key at a time. The order matters, because
// the last test picks members by index.
const std::vector<std::pair<std::string, std::string>> kEntry = {
    {"id", R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")"},
    {"date", "1.5"},
    {"method", R"("Cable")"},
    {"direction", R"("Send")"},
    {"names", R"(["a"])"},
    {"files", R"(["file:///a"])"}};

// The entry with `key`'s value replaced, or the key left out when `value` is empty.
std::string entryWith(const std::string& key, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& member : kEntry) {
    // The matching key keeps its place with the new value, or is dropped: entryWith("date", "")
    // gives an entry without a date. An empty JSON string must therefore be passed with its
    // quotes.
    if (member.first != key) {
      members.push_back(member);
    } else if (!value.empty()) {
      members.emplace_back(key, value);
    }
  }
  // A key that kEntry lacks, such as "other", was not met in the loop and is added at the end.
  if (!value.empty() && std::none_of(kEntry.begin(), kEntry.end(),
                                     [&key](const auto& member) { return member.first == key; }))
    members.emplace_back(key, value);
  return historyEntry(members);
}

TEST(MacTransferRecordTest, OnlyAnArrayOfCompleteEntriesIsAHistory) {
  const std::string e = historyEntry(kEntry);
  struct Case {
    std::string text;
    int count;  // -1: refused
  };
  // Accepted rows cover whitespace, a byte order mark, an unknown key with nested values, escapes
  // and number forms; raw literals leave the backslashes for the decoder. Refused rows break one
  // thing each: the array, a required key, a value's type, number syntax, an address, UTF-8 or an
  // escape. Dates 9e10 and 1e400 are well-formed JSON and fail on size alone. The UTF-8 rows hold
  // a bad continuation byte, an overlong form, a surrogate, a code point above U+10FFFF and a
  // sequence cut short.
  const Case cases[] = {
      {"[]", 0},
      {" \n[ " + e + " ,\r\n\t" + e + " ] \n", 2},
      {"\xEF\xBB\xBF[" + e + "]", 1},
      {"[" + entryWith("other", R"({"x":[1,-2.5e-3,{"y":null}],"z":[true,false,""],"w":{}})") + "]",
       1},
      {"[" + entryWith("names", R"(["\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t", "caf\u00E9"])") + "]", 1},
      {"[" + entryWith("date", "780000000") + "]", 1},
      {"[" + entryWith("date", "-1.25e2") + "]", 1},
      {"[" + entryWith("date", "1E+3") + "]", 1},
      {"[" + entryWith("date", "0") + "]", 1},
      {"[" + entryWith("files", R"(["file:\/\/\/a%20b", "file:///A%c3%a9"])") + "]", 1},
      {"[" + entryWith("names", "[]") + "]", 1},
      {"", -1},
      {"{}", -1},
      {"[", -1},
      {"[" + e, -1},
      {"[" + e + ",]", -1},
      {"[" + e + "]x", -1},
      {"[" + e + "] []", -1},
      {"[" + e + "]" + std::string(1, '\0'), -1},
      {"/*c*/[" + e + "]", -1},
      {"[1]", -1},
      {"[[]]", -1},
      {"[null]", -1},
      {"[" + e + "," + e.substr(0, e.size() - 1) + "]", -1},
      {"[" + entryWith("id", "") + "]", -1},
      {"[" + entryWith("date", "") + "]", -1},
      {"[" + entryWith("method", "") + "]", -1},
      {"[" + entryWith("direction", "") + "]", -1},
      {"[" + entryWith("names", "") + "]", -1},
      {"[" + entryWith("files", "") + "]", -1},
      {"[" + entryWith("id", "5") + "]", -1},
      {"[" + entryWith("id", R"("nine")") + "]", -1},
      {"[" + entryWith("date", R"("1.5")") + "]", -1},
      {"[" + entryWith("method", "null") + "]", -1},
      {"[" + entryWith("direction", "[]") + "]", -1},
      {"[" + entryWith("names", R"("a")") + "]", -1},
      {"[" + entryWith("files", "{}") + "]", -1},
      {"[" + entryWith("names", "[1]") + "]", -1},
      {"[" + entryWith("files", "[null]") + "]", -1},
      {"[" + entryWith("names", R"(["a",])") + "]", -1},
      {"[" + entryWith("date", "9e10") + "]", -1},
      {"[" + entryWith("date", "1e400") + "]", -1},
      {"[" + entryWith("date", "01") + "]", -1},
      {"[" + entryWith("date", "1.") + "]", -1},
      {"[" + entryWith("date", "-") + "]", -1},
      {"[" + entryWith("date", ".5") + "]", -1},
      {"[" + entryWith("date", "1e") + "]", -1},
      {"[" + entryWith("date", "+1") + "]", -1},
      {"[" + entryWith("files", R"(["file:///a b"])") + "]", -1},
      {"[" + entryWith("files", R"([""])") + "]", -1},
      {"[" + entryWith("names", "[\"\xC3\x28\"]") + "]", -1},
      {"[" + entryWith("names", "[\"\xC0\xAF\"]") + "]", -1},
      {"[" + entryWith("names", "[\"\xED\xA0\x80\"]") + "]", -1},
      {"[" + entryWith("names", "[\"\xF4\x90\x80\x80\"]") + "]", -1},
      {"[" + entryWith("names", "[\"\xE2\x82\"]") + "]", -1},
      {"[" + entryWith("names", R"(["\ud800"])") + "]", -1},
      {"[" + entryWith("names", R"(["\ud800\u0041"])") + "]", -1},
      {"[" + entryWith("names", R"(["\udc00"])") + "]", -1},
      {"[" + entryWith("names", R"(["\x"])") + "]", -1},
      {"[" + entryWith("names", R"(["\u12G4"])") + "]", -1},
      {"[" + entryWith("names", "[\"a\x01\"]") + "]", -1},
      {"[" + entryWith("names", R"(["open)") + "]", -1},
      {"[" + entryWith("other", "tru") + "]", -1},
      {"[" + entryWith("other", "[1,]") + "]", -1},
      {"[" + entryWith("other", R"({"a" 1})") + "]", -1},
      {"[" + entryWith("other", R"({1:1})") + "]", -1},
      {"[" + entryWith("other", "[1 2]") + "]", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.count < 0) {
      // A single bad entry refuses the whole text, even after a good one; no partial list is
      // returned. Reading by blocks must refuse the same texts.
      EXPECT_THROW(decodeRecords(c.text), RecordDecodingError);
      for (const std::size_t blockSize : kBlockSizes)
        EXPECT_THROW(decodeThroughFile(c.text, blockSize), RecordDecodingError) << blockSize;
    } else {
      // The result read from memory becomes the reference for the block reads, so they are
      // compared by content and not just by count.
      const QList<MacTransferRecord> read = decodeRecords(c.text);
      EXPECT_EQ(read.size(), c.count);
      for (const std::size_t blockSize : kBlockSizes)
        EXPECT_EQ(decodeThroughFile(c.text, blockSize), read) << blockSize;
    }
  }
}

// A key given twice counts as it was given last, as the parser before this one took it.
TEST(MacTransferRecordTest, AKeyGivenTwiceCountsAsGivenLast) {
  // The early names, files and method are followed by the full entry's own. A reader that added to
  // its lists instead of starting them anew would return "first" and "a" together.
  const std::string text = "[" +
                           historyEntry({kEntry[0],
                                         {"names", R"(["first"])"},
                                         {"files", R"(["file:///first"])"},
                                         {"method", R"("Wireless")"},
                                         kEntry[1],
                                         kEntry[2],
                                         kEntry[3],
                                         kEntry[4],
                                         kEntry[5]}) +
                           "]";
  const QList<MacTransferRecord> read = decodeRecords(text);
  ASSERT_EQ(read.size(), 1);
  EXPECT_EQ(read[0].names, QStringList{QStringLiteral("a")});
  EXPECT_EQ(read[0].files, QList<QUrl>{QUrl(QStringLiteral("file:///a"))});
  EXPECT_EQ(read[0].method, QStringLiteral("Cable"));
}

}  // namespace
}  // namespace tindrel::controller
