#include <gtest/gtest.h>

#include <QRegularExpression>
#include <set>

#include "account/allowance/MacAllowanceReceipt.h"

namespace tindrel::account {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2001-01-01 00:00:00 UTC.
const system_clock::time_point kReferenceDate = system_clock::time_point(seconds(978307200));

TEST(ReceiptOwner, IsTheDigestOfTheSecretNeverTheSecret) {
  // SHA-256("abc"), a published test vector.
  EXPECT_EQ(ownerText("abc"),
            "SHA256 digest: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ownerText("secret-one"), ownerText("secret-one"));
  EXPECT_NE(ownerText("secret-one"), ownerText("secret-two"));
  EXPECT_FALSE(ownerText("secret-one").contains("secret-one"));
}

TEST(ReceiptId, IsALowerCaseRandomUuid) {
  const QRegularExpression form(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString id = newReceiptId();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50U);
}

TEST(ReceiptsFile, IsACompactArrayWithTimesSinceTwoThousandOne) {
  const std::vector<MacAllowanceReceipt> receipts = {
      {"a", "owner-a", kReferenceDate + seconds(10), false},
      {"b", "owner-b", kReferenceDate + std::chrono::milliseconds(1500), true},
  };
  EXPECT_EQ(encodeReceipts(receipts),
            R"([{"id":"a","owner":"owner-a","created":10.0,"completed":false},)"
            R"({"id":"b","owner":"owner-b","created":1.5,"completed":true}])");
  EXPECT_EQ(encodeReceipts({}), "[]");
}

TEST(ReceiptsFile, RoundTripsFractionalTimes) {
  const std::vector<MacAllowanceReceipt> receipts = {
      {"x", "o", kReferenceDate + std::chrono::microseconds(818000123456789), true},
      {"y", "o", kReferenceDate - seconds(3600), false},
  };
  const auto decoded = decodeReceipts(encodeReceipts(receipts));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2U);
  EXPECT_EQ((*decoded)[0].id, "x");
  EXPECT_LT(std::chrono::abs((*decoded)[0].created - receipts[0].created),
            std::chrono::microseconds(1));
  EXPECT_EQ((*decoded)[1], receipts[1]);
}

TEST(ReceiptsFile, AcceptsWholeNumbersAndIgnoresUnknownKeys) {
  const auto decoded =
      decodeReceipts(R"([{"id":"a","owner":"o","created":20,"completed":true,"extra":1}])");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded,
            (std::vector<MacAllowanceReceipt>{{"a", "o", kReferenceDate + seconds(20), true}}));
}

TEST(ReceiptsFile, RejectsAFileThatDoesNotDecodeAsAWhole) {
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
      decodeReceipts(R"([{"id":"a","owner":"o","created":1e300,"completed":false},)"
                     R"({"id":"b","owner":"o","created":-1e300,"completed":false}])");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2U);
  EXPECT_GT((*decoded)[0].created, kReferenceDate + std::chrono::hours(24 * 365 * 200));
  EXPECT_LT((*decoded)[1].created, kReferenceDate - std::chrono::hours(24 * 365 * 200));
}

}  // namespace
}  // namespace tindrel::account
