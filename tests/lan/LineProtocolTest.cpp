/*
 * Pins down the text rules both sides of the LAN protocol must share: how a line splits into
 * fields, which greetings and package sizes are accepted, and which text each MAC covers. The
 * parsers are strict and refuse near misses instead of repairing them. The MAC inputs are compared
 * as literal text, since one different byte would make the two sides disagree.
 */
#include <gtest/gtest.h>

#include "lan/LineProtocol.h"

namespace tindrel::lan {
namespace {

constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";

// Spaces are not merged, so a doubled, leading or trailing space changes the field count and a
// caller's count check refuses the line.
TEST(LineProtocol, SplitsAtEverySpaceCountingEmptyFields) {
  const struct {
    std::string_view line;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"", {""}},
      {"CHECK abc", {"CHECK", "abc"}},
      {"TDLAN1  abc", {"TDLAN1", "", "abc"}},
      {" CHECK", {"", "CHECK"}},
      {"CHECK ", {"CHECK", ""}},
      {"OK abc\r", {"OK", "abc\r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitLANLine(c.line), c.fields) << '"' << c.line << '"';
  }
}

TEST(LineProtocol, AcceptsOnlyAWellFormedGreeting) {
  const std::string good = "TDLAN1 " + std::string(kNonce);
  EXPECT_EQ(parseGreeting(good), std::string(kNonce));
  EXPECT_EQ(greetingLine(kNonce), good + "\n");
  // The length leaves out the "\n" that greetingLine() appends: 7 characters for "TDLAN1 " and 32
  // for the nonce make 39.
  EXPECT_EQ(good.size(), kGreetingLength);

  const std::string refused[] = {
      "TDLAN1  " + std::string(kNonce),
      "TDLAN1 " + std::string(kNonce.substr(0, 31)),
      "TDLAN1 " + std::string(kNonce) + "0",
      "TDLAN1 0123456789ABCDEF0123456789abcdef",
      "TDLAN1 " + std::string(kNonce) + " ",
      "TDLAN1 " + std::string(kNonce.substr(0, 31)) + "g",
      "tdlan1 " + std::string(kNonce),
      "TDLAN2 " + std::string(kNonce),
      "TDLAN1",
      "",
  };
  for (const auto& line : refused) EXPECT_FALSE(parseGreeting(line)) << '"' << line << '"';
}

// One size has one spelling, so signs, spaces and leading zeros are refused. The largest accepted
// value is 4294967296. 18446744073709551617 is 2^64 + 1 and would wrap to a valid 1 if the
// overflow went unnoticed.
TEST(LineProtocol, ReadsOnlyCanonicalPackageSizes) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"1", 1},
      {"4294967296", 4294967296ULL},
      {"4294967295", 4294967295ULL},
      {"4294967297", std::nullopt},
      {"9999999999", std::nullopt},
      {"18446744073709551617", std::nullopt},
      {"0", std::nullopt},
      {"01", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePackageSize(c.text), c.size) << c.text;
}

TEST(LineProtocol, MACInputsJoinTheLineFieldsWithSingleSpaces) {
  EXPECT_EQ(sendMACInput(kNonce, "42", "id"), "SEND " + std::string(kNonce) + " 42 id");
  EXPECT_EQ(readyMACInput(kNonce, "42", "id"), "READY " + std::string(kNonce) + " 42 id");
  EXPECT_EQ(okMACInput(kNonce, "42", "id"), "OK " + std::string(kNonce) + " 42 id");
  EXPECT_EQ(checkMACInput(kNonce), "CHECK " + std::string(kNonce));
  EXPECT_EQ(checkedMACInput(kNonce), "CHECKED " + std::string(kNonce));
  EXPECT_EQ(pairedMACInput(kNonce, "b+/="), "PAIRED " + std::string(kNonce) + " b+/=");
  EXPECT_EQ(unpairMACInput(kNonce), "UNPAIR " + std::string(kNonce));
  EXPECT_EQ(unpairedMACInput(kNonce), "UNPAIRED " + std::string(kNonce));
  // An empty field still gets its separator, so it cannot shift the following fields.
  EXPECT_EQ(sendMACInput(kNonce, "", "id"), "SEND " + std::string(kNonce) + "  id");
}

}  // namespace
}  // namespace tindrel::lan
