// The inbox listing is read in place rather than parsed whole: each reply below is decoded both
// ways, by decodeInboxResponse and by a whole-tree reference decoder, and the two must agree
// with each other and with the expected files (or refusal).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/JsonScanner.h"
#include "core/RelayClient.h"
#include "core/RelayRecords.h"
#include "formats/TransferError.h"
#include "support/WholeTreeInbox.h"

namespace tindrel::core {
namespace {

using Files = std::vector<RemoteFile>;

// The view borrows the string's bytes and copies nothing, so the string must outlive every use of
// the view. A temporary passed by a test lives until its full expression ends, which covers the
// decoding call.
platform::ByteView viewOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Nothing is caught here: the reference decoder reports a refusal as an empty optional, so an
// exception from it would fail the test instead of passing for a refusal.
std::optional<Files> referenceDecode(const std::string& reply) {
  return tindrel::testing::decodeWholeTreeInbox(viewOf(reply)).files;
}

// Turns the decoder's exception into the empty optional that the reference decoder gives, so both
// results compare with the same expected value. Only RelayDecodingError counts as a refusal; an
// exception of another type escapes and fails the test.
std::optional<Files> streamedDecode(const std::string& reply) {
  try {
    return decodeInboxResponse(viewOf(reply)).files;
  } catch (const RelayDecodingError&) {
    return std::nullopt;
  }
}

// The defaults leave complete and direction empty, which is what a file must decode to both when
// those keys are missing and when they are null.
RemoteFile fileOf(std::string id, std::int64_t size, std::int64_t uploaded,
                  std::optional<bool> complete = {}, std::optional<std::string> direction = {}) {
  return RemoteFile{std::move(id), size, uploaded, complete, std::move(direction)};
}

// One row of the table. The name becomes the end of the test's name, so GoogleTest needs it to be
// unique and made of letters and digits. A refused reply and an accepted reply without files are
// different results: the first is an empty optional, the second an optional holding an empty list.
struct InboxCase {
  const char* name;
  std::string reply;
  std::optional<Files> files;  // none: the reply is refused
};

class InboxDecoding : public ::testing::TestWithParam<InboxCase> {};

// Each decoder is held to the expected value, not just to the other one, so a mistake that both
// share still fails. With EXPECT instead of ASSERT, a row that breaks both decoders reports both.
TEST_P(InboxDecoding, AgreesWithTheWholeTreeDecoder) {
  const InboxCase& row = GetParam();
  EXPECT_EQ(streamedDecode(row.reply), row.files);
  EXPECT_EQ(referenceDecode(row.reply), row.files);
}

// The JSON text of one file, and kOneFile below is its decoded form. Many rows build their reply
// from one and expect the other, so the two must change together.
const std::string kFile = R"({"id":"a","size":1,"uploaded":0})";
const std::optional<Files> kOneFile = Files{fileOf("a", 1, 0)};
const std::optional<Files> kNoFiles = Files{};
// Not the same as kNoFiles, which holds a list with nothing in it.
const std::optional<Files> kRefused = std::nullopt;
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();

// Two levels give [[]]. The object or array around the result counts toward the nesting bound too.
// After "x" in the outer object one level is already open, so with a bound of 32 the deepest
// accepted value has 31 arrays. Inside a file three are open (the object, the "files" array and
// the file), which leaves 29. The rows past the bound add exactly one level to each.
std::string nestedArrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

INSTANTIATE_TEST_SUITE_P(
    Table, InboxDecoding,
    ::testing::Values(
        // What a relay sends.
        InboxCase{"Empty", R"({"files":[]})", kNoFiles},
        InboxCase{"OneFile", "{\"files\":[" + kFile + "]}", kOneFile},
        InboxCase{
            "EveryKey",
            R"({"files":[{"id":"F1","size":9,"uploaded":9,"complete":true,"direction":"incoming"},)"
            R"({"id":"F2","size":3,"uploaded":1,"complete":false,"direction":"outgoing"}]})",
            Files{fileOf("F1", 9, 9, true, "incoming"), fileOf("F2", 3, 1, false, "outgoing")}},
        InboxCase{
            "OptionalKeysNull",
            R"({"files":[{"id":"a","size":1,"uploaded":0,"complete":null,"direction":null}]})",
            kOneFile},
        InboxCase{
            "WhitespaceEverywhere",
            " \t\r\n{ \"files\" : [ { \"id\" : \"a\" , \"size\" : 1 , \"uploaded\" : 0 } ] } \n",
            kOneFile},
        InboxCase{"ByteOrderMark", "\xEF\xBB\xBF{\"files\":[]}", kNoFiles},
        InboxCase{
            "IntegerLimits",
            R"({"files":[{"id":"a","size":9223372036854775807,"uploaded":-9223372036854775808}]})",
            Files{fileOf("a", kMaxInt64, kMinInt64)}},
        InboxCase{"NegativeAndMinusZero", R"({"files":[{"id":"a","size":-5,"uploaded":-0}]})",
                  Files{fileOf("a", -5, 0)}},
        InboxCase{"EscapedTexts",
                  R"({"files":[{"id":"\u00e9\ud83d\ude00\n\"\\\/","size":1,"uploaded":0}]})",
                  Files{fileOf("\u00e9\U0001F600\n\"\\/", 1, 0)}},
        InboxCase{"RawUtf8Text",
                  "{\"files\":[{\"id\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"size\":1,"
                  "\"uploaded\":0}]}",
                  Files{fileOf("\u00e9\u20ac\U0001F600", 1, 0)}},
        InboxCase{"EscapedKeys", R"({"fil\u0065s":[{"\u0069d":"a","size":1,"uploaded":0}]})",
                  kOneFile},
        // Keys nobody reads, of every JSON type, are stepped over.
        InboxCase{
            "UnknownKeysOfEveryType",
            R"({"s":"x\u0000y","n":-1.5e+3,"t":true,"f":false,"z":null,"a":[1,[2.0],{"b":[]}],)"
            R"("o":{"files":5,"x":{"y":[]}},"files":[)" +
                kFile + R"(],"after":[{},[],""]})",
            kOneFile},
        InboxCase{"UnknownKeysInAFile",
                  R"({"files":[{"name":"x","id":"a","meta":{"k":[1,{}]},"size":1,"n":1e9,)"
                  R"("uploaded":0,"t":false,"z":null}]})",
                  kOneFile},
        InboxCase{"NestingToTheBound",
                  R"({"files":[],"x":)" + nestedArrays(kDeepestRelayNesting - 1) + "}", kNoFiles},
        InboxCase{"FileValueNestedToTheBound",
                  R"({"files":[{"id":"a","size":1,"uploaded":0,"x":)" +
                      nestedArrays(kDeepestRelayNesting - 3) + "}]}",
                  kOneFile},
        // A repeated key counts as its last value.
        InboxCase{"FilesTwice", "{\"files\":[" + kFile + R"(],"files":[]})", kNoFiles},
        InboxCase{"KeyOfAFileTwice",
                  R"({"files":[{"id":5,"id":"a","size":"1","size":1,"uploaded":0}]})", kOneFile},
        // Not an inbox.
        InboxCase{"FilesMissing", R"({"other":[]})", kRefused},
        InboxCase{"FilesNull", R"({"files":null})", kRefused},
        InboxCase{"FilesText", R"({"files":"none"})", kRefused},
        InboxCase{"FilesAnObject", "{\"files\":{\"a\":" + kFile + "}}", kRefused},
        InboxCase{"NotAnObject", "[" + kFile + "]", kRefused},
        InboxCase{"JustANumber", "5", kRefused}, InboxCase{"EmptyBody", "", kRefused},
        // Elements of "files" that are not objects.
        InboxCase{"FileANumber", R"({"files":[0]})", kRefused},
        InboxCase{"FileAnArray", R"({"files":[[]]})", kRefused},
        InboxCase{"FileAText", R"({"files":["a"]})", kRefused},
        InboxCase{"FileNull", R"({"files":[null]})", kRefused},
        InboxCase{"FileTrue", R"({"files":[true]})", kRefused},
        InboxCase{"NumberAfterAFile", "{\"files\":[" + kFile + ",5]}", kRefused},
        // Keys of a file missing or of another type.
        InboxCase{"IdMissing", R"({"files":[{"size":1,"uploaded":0}]})", kRefused},
        InboxCase{"SizeMissing", R"({"files":[{"id":"a","uploaded":0}]})", kRefused},
        InboxCase{"UploadedMissing", R"({"files":[{"id":"a","size":1}]})", kRefused},
        InboxCase{"IdNull", R"({"files":[{"id":null,"size":1,"uploaded":0}]})", kRefused},
        InboxCase{"IdANumber", R"({"files":[{"id":5,"size":1,"uploaded":0}]})", kRefused},
        InboxCase{"SizeAText", R"({"files":[{"id":"a","size":"1","uploaded":0}]})", kRefused},
        InboxCase{"SizeWithAPoint", R"({"files":[{"id":"a","size":1.0,"uploaded":0}]})", kRefused},
        InboxCase{"SizeWithAnExponent", R"({"files":[{"id":"a","size":1e3,"uploaded":0}]})",
                  kRefused},
        InboxCase{"SizePast63Bits",
                  R"({"files":[{"id":"a","size":9223372036854775808,"uploaded":0}]})", kRefused},
        InboxCase{"SizePast64Bits",
                  R"({"files":[{"id":"a","size":18446744073709551616,"uploaded":0}]})", kRefused},
        InboxCase{"UploadedBelow64Bits",
                  R"({"files":[{"id":"a","size":1,"uploaded":-9223372036854775809}]})", kRefused},
        InboxCase{"CompleteAText",
                  R"({"files":[{"id":"a","size":1,"uploaded":0,"complete":"yes"}]})", kRefused},
        InboxCase{"DirectionANumber",
                  R"({"files":[{"id":"a","size":1,"uploaded":0,"direction":5}]})", kRefused},
        // Not JSON, even where nobody reads.
        InboxCase{"TrailingComma", R"({"files":[],})", kRefused},
        InboxCase{"TrailingCommaInAnArray", R"({"files":[],"x":[1,]})", kRefused},
        InboxCase{"MoreAfterTheObject", R"({"files":[]} x)", kRefused},
        InboxCase{"TwoObjects", R"({"files":[]}{})", kRefused},
        InboxCase{"Unterminated", R"({"files":[],"x":"abc)", kRefused},
        InboxCase{"UnclosedObject", R"({"files":[])", kRefused},
        InboxCase{"ControlCharacterInAText", "{\"files\":[],\"x\":\"a\tb\"}", kRefused},
        InboxCase{"UnknownEscape", R"({"files":[],"x":"\q"})", kRefused},
        InboxCase{"ShortUnicodeEscape", R"({"files":[],"x":"\u12"})", kRefused},
        InboxCase{"LoneHighSurrogate", R"({"files":[],"x":"\ud83d"})", kRefused},
        InboxCase{"LoneLowSurrogate", R"({"files":[],"x":"\ude00"})", kRefused},
        InboxCase{"HighSurrogateThenText", R"({"files":[],"x":"\ud83dxxxxxx"})", kRefused},
        InboxCase{"OverlongUtf8", "{\"files\":[],\"x\":\"\xC0\x80\"}", kRefused},
        InboxCase{"Utf8Surrogate", "{\"files\":[],\"x\":\"\xED\xA0\x80\"}", kRefused},
        InboxCase{"Utf8PastTheLastCodePoint", "{\"files\":[],\"x\":\"\xF4\x90\x80\x80\"}",
                  kRefused},
        InboxCase{"Utf8CutShort", "{\"files\":[],\"x\":\"\xE2\x82\"}", kRefused},
        InboxCase{"StrayContinuationByte", "{\"files\":[],\"x\":\"\x80\"}", kRefused},
        InboxCase{"LeadingZero", R"({"files":[],"x":01})", kRefused},
        InboxCase{"LoneMinus", R"({"files":[],"x":-})", kRefused},
        InboxCase{"PointWithoutDigits", R"({"files":[],"x":1.})", kRefused},
        InboxCase{"ExponentWithoutDigits", R"({"files":[],"x":1e+})", kRefused},
        InboxCase{"PlusSign", R"({"files":[],"x":+1})", kRefused},
        InboxCase{"CutLiteral", R"({"files":[],"x":tru})", kRefused},
        InboxCase{"SingleQuotes", R"({'files':[]})", kRefused},
        InboxCase{"Comment", R"({"files":[] /* x */})", kRefused},
        InboxCase{"KeyNotAText", R"({files:[]})", kRefused},
        InboxCase{"NestingPastTheBound",
                  R"({"files":[],"x":)" + nestedArrays(kDeepestRelayNesting) + "}", kRefused},
        InboxCase{"FileValueNestedPastTheBound",
                  R"({"files":[{"id":"a","size":1,"uploaded":0,"x":)" +
                      nestedArrays(kDeepestRelayNesting - 2) + "}]}",
                  kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the text of the refusal, or "accepted" when nothing was thrown, so a reply that wrongly
// passes shows up as a readable mismatch. Exceptions of other types are left to fail the test.
std::string refusalOf(const std::string& reply) {
  try {
    decodeInboxResponse(viewOf(reply));
  } catch (const RelayDecodingError& error) {
    return error.what();
  }
  return "accepted";
}

// A 128 MiB {"files":[0,0,...]} was parsed whole (2 GiB) before it was refused: the first
// element that is not an object refuses the reply there, before anything after it is read.
TEST(InboxDecodingRefusal, AFileThatIsNotAnObjectRefusesTheReplyWhereItStarts) {
  // The exclamation marks are not JSON. A decoder that read on past the 0 would meet them and
  // refuse with a syntax error, so getting this text shows that it stopped at the element.
  EXPECT_EQ(refusalOf(R"({"files":[0,)" + std::string(1000, '!')), "A file is not a JSON object.");
  // Same check after a good file: the opening bracket alone is enough to refuse, without reading
  // what the array holds.
  EXPECT_EQ(refusalOf(R"({"files":[{"id":"a","size":1,"uploaded":0},[)" + std::string(1000, '!')),
            "A file is not a JSON object.");
}

// Compares whole texts, so rewording a refusal in the decoder fails here. The replies cover the
// outer object first, then the keys of a file, then the nesting bound.
TEST(InboxDecodingRefusal, KeepsTheFixedTextsOfTheRecords) {
  EXPECT_EQ(refusalOf(R"({"other":1})"), "Missing key \"files\".");
  EXPECT_EQ(refusalOf(R"({"files":{}})"), "Key \"files\" is not an array.");
  EXPECT_EQ(refusalOf("[]"), "The reply is not a JSON object.");
  EXPECT_EQ(refusalOf(R"({"files":[{"size":1,"uploaded":0}]})"), "Missing key \"id\".");
  EXPECT_EQ(refusalOf(R"({"files":[{"id":1,"size":1,"uploaded":0}]})"),
            "Key \"id\" is not a string.");
  // A fraction and a number out of range are refused with different texts. Here 0.5 is no integer
  // at all, while the next reply holds 2^63, a proper integer that is one more than the largest
  // signed 64-bit value.
  EXPECT_EQ(refusalOf(R"({"files":[{"id":"a","size":0.5,"uploaded":0}]})"),
            "Key \"size\" is not an integer.");
  EXPECT_EQ(refusalOf(R"({"files":[{"id":"a","size":1,"uploaded":9223372036854775808}]})"),
            "Key \"uploaded\" does not fit 64 bits.");
  EXPECT_EQ(refusalOf(R"({"files":[{"id":"a","size":1,"uploaded":0,"complete":1}]})"),
            "Key \"complete\" is not a boolean.");
  EXPECT_EQ(refusalOf(R"({"files":[{"id":"a","size":1,"uploaded":0,"direction":[]}]})"),
            "Key \"direction\" is not a string.");
  // None of the 100,000 brackets is closed, yet the refusal names the depth and not the missing
  // end, so levels are counted as they open. The outer object is level 1, which puts the 32nd
  // bracket at level 33, the first one too deep.
  EXPECT_EQ(refusalOf(R"({"files":[],"x":)" + std::string(100'000, '[')),
            "The reply nests deeper than 32 levels.");
}

// The filter sees each file once, already decoded and in the order of the reply. Returning false
// leaves that file out of the result and decoding goes on, so c is still offered after b was
// turned down.
TEST(InboxDecodingFilter, HoldsOnlyTheFilesItKeepsInOrder) {
  const std::string reply =
      R"({"files":[{"id":"a","size":1,"uploaded":0},{"id":"b","size":2,"uploaded":0},)"
      R"({"id":"c","size":3,"uploaded":0}]})";
  std::vector<std::string> seen;
  const InboxResponse inbox = decodeInboxResponse(viewOf(reply), [&](const RemoteFile& file) {
    seen.push_back(file.id);
    return file.id != "b";
  });
  // The dropped b must appear here and be absent from the files below, which tells a file that was
  // filtered out from one that was never offered.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(inbox.files, (Files{fileOf("a", 1, 0), fileOf("c", 3, 0)}));
}

// An error thrown by the filter reaches the caller with its own type and is not turned into a
// RelayDecodingError. A caller can therefore refuse a reply for its own reasons from inside the
// filter.
TEST(InboxDecodingFilter, AFilterThatThrowsRefusesTheReplyWithItsError) {
  const std::string reply = "{\"files\":[" + kFile + "," + kFile + "]}";
  int calls = 0;
  // The return type is spelled out because the body only throws: without it the lambda would
  // return void and could not stand in for a filter that answers with a bool.
  EXPECT_THROW(decodeInboxResponse(viewOf(reply),
                                   [&](const RemoteFile&) -> bool {
                                     ++calls;
                                     throw formats::TransferError::message("no");
                                   }),
               formats::TransferError);
  // The reply holds two files, so a single call shows that decoding ended at the first throw.
  EXPECT_EQ(calls, 1);
}

// The listing keeps only complete incoming files with a relay identifier and at least one byte;
// anything else the relay lists is dropped as it is read, and a bad kept one refuses the reply.
TEST(InboxListing, KeepsOnlyCompleteIncomingFilesAndRefusesABadOne) {
  // Meets every condition for being kept: complete, incoming, five bytes and a well-formed
  // identifier.
  const std::string good =
      R"({"id":"abcdefghijklmnop","size":5,"uploaded":5,"complete":true,"direction":"incoming"})";
  // Neither of the first two entries is a complete incoming file, so their zero sizes and the
  // empty id must only get them dropped. If the identifier were checked before an entry is sorted
  // out, the empty one could refuse the whole listing and lose the good file after it.
  const std::string reply =
      R"({"files":[{"id":"","size":0,"uploaded":0},)"
      R"({"id":"x","size":0,"uploaded":0,"complete":true,"direction":"outgoing"},)" +
      good + "]}";
  const InboxResponse inbox = RelayClient::readListing(viewOf(reply));
  EXPECT_EQ(inbox.files, (Files{fileOf("abcdefghijklmnop", 5, 5, true, "incoming")}));

  // Differs from a file worth keeping only in its id, where the slash is not allowed. Being
  // complete, incoming and not empty, it is not dropped, so the bad id has to refuse the reply.
  const std::string badId =
      R"({"files":[{"id":"a/b","size":5,"uploaded":5,"complete":true,"direction":"incoming"}]})";
  // Written out instead of using EXPECT_THROW because the error's description is checked as well.
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    RelayClient::readListing(viewOf(badId));
    ADD_FAILURE() << "a listed file with a bad id was accepted";
  } catch (const formats::TransferError& error) {
    // The caller gets the general text for an unexpected response, carried by a TransferError and
    // not by the decoder's own error type.
    EXPECT_EQ(error.errorDescription(), RelayClient::kUnexpectedResponse);
  }
}

// The first argument is the key as it stands in the reply, without its quotes and with escapes
// still in place; the second is the plain name to compare it with.
TEST(JsonScannerText, ReadsAnEscapedKeyWithoutUnescapingALongOne) {
  EXPECT_TRUE(JsonScanner::reads("files", "files"));
  EXPECT_TRUE(JsonScanner::reads("\\u0066iles", "files"));
  // A key that is only the beginning of the name must not match.
  EXPECT_FALSE(JsonScanner::reads("file", "files"));
  // This key differs from the name at its first character and is far longer, so the answer is
  // false whatever the escape at its end stands for.
  EXPECT_FALSE(JsonScanner::reads(std::string(1000, 'a') + "\\n", "files"));
}

}  // namespace
}  // namespace tindrel::core
