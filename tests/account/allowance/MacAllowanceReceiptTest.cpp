/*
 * Fixes how allowance receipts are identified, written and read back. The tests keep two kinds of
 * damage apart: a wrong shape or type anywhere makes decodeReceipts return nullopt for the file,
 * while an entry of the right types with a malformed id is dropped and its neighbours stay. The
 * parameterised suite at the end builds its files from entry() and quoted() and names the ids that
 * must survive.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "account/allowance/MacAllowanceReceipt.h"

namespace tindrel::account {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2001-01-01 00:00:00 UTC.
const system_clock::time_point kReferenceDate = system_clock::time_point(seconds(978307200));

// Ids of the form newReceiptId() writes.
const QString kIdA = QStringLiteral("0f6c3a52-9b1e-4d7a-8c55-2e9b1d4f6a01");
// Tests that expect receipts back from decodeReceipts need ids of this form, since it drops
// others; short ids such as "a" serve only where receipts are encoded or the file is rejected.
const QString kIdB = QStringLiteral("7d2e9c14-0a3b-4f6e-9d81-5c7b2a8e3f02");

TEST(ReceiptOwner, IsTheDigestOfTheSecretNeverTheSecret) {
  // SHA-256("abc"), a published test vector.
  EXPECT_EQ(ownerText("abc"),
            "SHA256 digest: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The same secret must give the same text on each call, so owners can be compared without
  // keeping the secret.
  EXPECT_EQ(ownerText("secret-one"), ownerText("secret-one"));
  EXPECT_NE(ownerText("secret-one"), ownerText("secret-two"));
  EXPECT_FALSE(ownerText("secret-one").contains("secret-one"));
}

TEST(ReceiptId, IsALowerCaseRandomUuid) {
  // The fixed 4 is the UUID version for random ids, and 8, 9, a or b carries the standard variant
  // bits.
  const QRegularExpression form(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString id = newReceiptId();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 50 means that no id was repeated.
  EXPECT_EQ(seen.size(), 50U);
}

TEST(ReceiptsFile, IsACompactArrayWithTimesSinceTwoThousandOne) {
  const std::vector<MacAllowanceReceipt> receipts = {
      {"a", "owner-a", kReferenceDate + seconds(10), false},
      {"b", "owner-b", kReferenceDate + std::chrono::milliseconds(1500), true},
  };
  // Compares the exact text, which fixes the key order, the absence of spaces and the decimal
  // point: ten seconds become 10.0 and 1500 milliseconds become 1.5. Encoding does not check the
  // form of the ids.
  EXPECT_EQ(encodeReceipts(receipts),
            R"([{"id":"a","owner":"owner-a","created":10.0,"completed":false},)"
            R"({"id":"b","owner":"owner-b","created":1.5,"completed":true}])");
  EXPECT_EQ(encodeReceipts({}), "[]");
}

TEST(ReceiptsFile, RoundTripsFractionalTimes) {
  const std::vector<MacAllowanceReceipt> receipts = {
      {kIdA, "o", kReferenceDate + std::chrono::microseconds(818000123456789), true},
      {kIdB, "o", kReferenceDate - seconds(3600), false},
  };
  const auto decoded = decodeReceipts(encodeReceipts(receipts));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2U);
  EXPECT_EQ((*decoded)[0].id, kIdA);
  // The time is 818000123.456789 seconds, where neighbouring doubles lie about 0.12 microseconds
  // apart, so an exact match cannot be expected.
  EXPECT_LT(std::chrono::abs((*decoded)[0].created - receipts[0].created),
            std::chrono::microseconds(1));
  // A whole number of seconds such as -3600 is exact as a double, so this receipt must come back
  // equal, also for a time before the reference date.
  EXPECT_EQ((*decoded)[1], receipts[1]);
}

TEST(ReceiptsFile, AcceptsWholeNumbersAndIgnoresUnknownKeys) {
  // The time is written as 20 and not 20.0, so the reader must take a JSON integer as well as a
  // fraction.
  const auto decoded = decodeReceipts(
      R"([{"id":"0f6c3a52-9b1e-4d7a-8c55-2e9b1d4f6a01","owner":"o","created":20,"completed":true,)"
      R"("extra":1}])");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded,
            (std::vector<MacAllowanceReceipt>{{kIdA, "o", kReferenceDate + seconds(20), true}}));
}

TEST(ReceiptsFile, RejectsAFileThatDoesNotDecodeAsAWhole) {
  // Covers an empty file, a wrong top level, cut-off text, each missing key and wrong value types.
  // The id "a" is malformed too, yet the result must be nullopt and not an empty list, so errors
  // of shape win over the dropping of ids.
  const std::vector<QByteArray> files = {
      "",
      "{}",
      "not json",
      R"([{"id":"a","owner":"o","created":1,"completed":true},)",
      R"([{"id":"a","owner":"o","created":1,"completed":true},{"id":"b"}])",
      R"([{"owner":"o","created":1,"completed":true}])",
      R"([{"id":"a","created":1,"completed":true}])",
      R"([{"id":"a","owner":"o","completed":true}])",
      R"([{"id":"a","owner":"o","created":1}])",
      R"([{"id":1,"owner":"o","created":1,"completed":true}])",
      R"([{"id":"a","owner":"o","created":"1","completed":true}])",
      R"([{"id":"a","owner":"o","created":1,"completed":0}])",
      R"([null])",
  };
  for (const auto& file : files) EXPECT_EQ(decodeReceipts(file), std::nullopt) << file.data();
}

TEST(ReceiptsFile, ClampsTimesThatTheClockCannotHold) {
  // A damaged time must neither overflow nor discard the other receipts.
  const auto decoded =
      decodeReceipts(R"([{"id":"0f6c3a52-9b1e-4d7a-8c55-2e9b1d4f6a01","owner":"o","created":1e300,)"
                     R"("completed":false},)"
                     R"({"id":"7d2e9c14-0a3b-4f6e-9d81-5c7b2a8e3f02","owner":"o","created":-1e300,)"
                     R"("completed":false}])");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2U);
  // The bound must lie inside the clock's range. With 64-bit nanosecond ticks that range is about
  // 292 years either side of 1970, while 200 years from 2001 reaches only about 2200 forwards and
  // 1801 backwards.
  EXPECT_GT((*decoded)[0].created, kReferenceDate + std::chrono::hours(24 * 365 * 200));
  EXPECT_LT((*decoded)[1].created, kReferenceDate - std::chrono::hours(24 * 365 * 200));
}

// One entry of a receipts file, with its id written as given (JSON text).
std::string entry(const std::string& idJson, bool completed = false) {
  return R"({"id":)" + idJson + R"(,"owner":"o","created":5,"completed":)" +
         (completed ? "true" : "false") + "}";
}

// Adds the quotes without escaping, so the text must not contain quotes, backslashes or control
// characters. The case with a line break passes its JSON text to entry() directly.
std::string quoted(const QString& text) { return "\"" + text.toStdString() + "\""; }

struct TamperedFile {
  // Also becomes the end of the test's name, so it must be unique and use only letters and digits.
  const char* name;
  std::string content;
  // The ids read back; none: the whole file is ignored.
  std::optional<std::vector<QString>> kept;
};

// GoogleTest finds this by argument type and prints the short name instead of the content, which
// in one case holds 10,000 characters.
void PrintTo(const TamperedFile& c, std::ostream* out) { *out << c.name; }

// Must stay below kIdA and kIdB: objects at namespace scope in one file are initialised from top
// to bottom.
const std::string kGoodA = entry(quoted(kIdA));
const std::string kGoodB = entry(quoted(kIdB), true);

class TamperedReceiptsFile : public ::testing::TestWithParam<TamperedFile> {};

// Ids from an edited file went to the account service as they stood: a path, or a text of
// 10,000 characters.
TEST_P(TamperedReceiptsFile, KeepsOnlyIdsOfTheFormTheStoreWrites) {
  const TamperedFile& c = GetParam();
  const auto decoded = decodeReceipts(QByteArray::fromStdString(c.content));
  // An absent kept means the decode itself must fail; an empty vector means it succeeds with no
  // receipts left.
  if (!c.kept) {
    EXPECT_EQ(decoded, std::nullopt);
    return;
  }
  ASSERT_TRUE(decoded);
  std::vector<QString> ids;
  for (const auto& receipt : *decoded) ids.push_back(receipt.id);
  // Compares the order as well, so the surviving receipts must keep their places from the file.
  EXPECT_EQ(ids, *c.kept);
}

// Several ids come close to the right form. HyphensMoved has the right length and number of
// hyphens but groups of 9 and 3 digits, ControlCharacterInId swaps the last digit for a line
// break, and UuidFollowedByMore starts with a whole valid id, so matching only the beginning would
// let it through. EmptyId leaves an empty list, whereas a number or an array as id rejects the
// file along with its good entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedReceiptsFile,
    ::testing::Values(
        TamperedFile{"GoodOnesAreKept", "[" + kGoodA + "," + kGoodB + "]",
                     std::vector<QString>{kIdA, kIdB}},
        TamperedFile{"PathLikeId", "[" + kGoodA + "," + entry(R"("../../etc/passwd")") + "]",
                     std::vector<QString>{kIdA}},
        TamperedFile{"VeryLongId", "[" + entry(quoted(QString(10'000, u'a'))) + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"UuidFollowedByMore", "[" + entry(quoted(kIdA + "/../x")) + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"UpperCaseUuid", "[" + entry(quoted(kIdA.toUpper())) + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"UuidInBraces", "[" + entry(quoted("{" + kIdA + "}")) + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"HyphensMoved",
                     "[" + entry(R"("0f6c3a529-b1e-4d7a-8c55-2e9b1d4f6a01")") + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"NotHexadecimal",
                     "[" + entry(R"("0f6c3a52-9b1e-4d7a-8c55-2e9b1d4f6azz")") + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"ControlCharacterInId",
                     "[" + entry(R"("0f6c3a52-9b1e-4d7a-8c55-2e9b1d4f6a0\n")") + "," + kGoodB + "]",
                     std::vector<QString>{kIdB}},
        TamperedFile{"EmptyId", "[" + entry(R"("")") + "]", std::vector<QString>{}},
        // A wrong type is a file that does not decode as a whole, which is ignored.
        TamperedFile{"IdOfTheWrongType", "[" + kGoodA + "," + entry("12345") + "]", std::nullopt},
        TamperedFile{"IdAsAnArray", "[" + kGoodA + "," + entry(R"(["../../etc/passwd"])") + "]",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tindrel::account
