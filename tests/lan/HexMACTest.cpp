/*
 * Checks the lowercase hex helpers and the HMAC-SHA256 text built on them: writing, recognising,
 * decoding and verifying. The MAC tests share one token, one input and its known answer, and the
 * refusals are made by changing one of these slightly.
 */
#include <gtest/gtest.h>

#include "lan/HexMAC.h"
#include "support/Hex.h"

namespace tindrel::lan {
namespace {

// The token's bytes are 0, 1, 2 up to 31, so a reordered or shortened key would give a different
// MAC.
platform::Key256 countingToken() {
  platform::Key256 token{};
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i);
  return token;
}

constexpr std::string_view kCheckInput = "CHECK 0123456789abcdef0123456789abcdef";
constexpr std::string_view kCheckMAC =
    "7837e1bbe9cc460c9967f089cd6cae65e3b9ecdcaf20bb16e97de0e5d13e1010";

TEST(HexMAC, WritesLowercaseHexPerByte) {
  EXPECT_EQ(lowercaseHex(testing::fromHex("00 0a ff 7f 80")), "000aff7f80");
  EXPECT_EQ(lowercaseHex({}), "");
  // The resolver turns an IPv4 address into the 8-digit form.
  EXPECT_EQ(lowercaseHex(testing::fromHex("c0a80107")), "c0a80107");
}

TEST(HexMAC, RecognisesOnlyLowercaseHex) {
  EXPECT_TRUE(isLowercaseHex(""));
  EXPECT_TRUE(isLowercaseHex("0123456789abcdef"));
  // The last text ends in a two-byte UTF-8 character, whose bytes lie outside ASCII.
  for (std::string_view text : {"A", "0x", "g", " 1", "12 ", "\n", "ab\xc3\xa9"}) {
    EXPECT_FALSE(isLowercaseHex(text)) << text;
  }
}

TEST(HexMAC, MatchesHmacSha256KnownAnswer) {
  EXPECT_EQ(hexMAC(kCheckInput, countingToken()), kCheckMAC);
}

TEST(HexMAC, DecodesExactlySixtyFourLowercaseDigits) {
  const auto decoded = decodeHexMAC(kCheckMAC);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(testing::toHex(*decoded), kCheckMAC);

  const std::string mac(kCheckMAC);
  std::string capital = mac;
  // The known MAC starts with the digits 7 and 8, which have no case, so capital letters are put
  // in. They are valid hex digits, and only their case can be the reason for refusal.
  capital[0] = 'A';
  capital[1] = 'B';
  const std::string refused[] = {
      mac.substr(0, 63),        mac + "0", capital, std::string(64, 'F'), mac.substr(0, 63) + "g",
      mac.substr(0, 63) + "\r", "",
  };
  for (const auto& text : refused) EXPECT_FALSE(decodeHexMAC(text)) << text;
}

TEST(HexMAC, VerifiesAgainstTheTokenAndTheExactText) {
  const auto token = countingToken();
  EXPECT_TRUE(verifyHexMAC(kCheckInput, kCheckMAC, token));
  platform::Key256 otherToken = token;
  // One bit of the last byte changes, 31 to 30, which shows that the key counts to its end.
  otherToken[31] ^= 1;
  EXPECT_FALSE(verifyHexMAC(kCheckInput, kCheckMAC, otherToken));
  EXPECT_FALSE(verifyHexMAC("CHECK 0123456789abcdef0123456789abcdee", kCheckMAC, token));
  std::string flipped(kCheckMAC);
  // The replacement always differs from the digit it replaces; here the final 0 becomes 1.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  EXPECT_FALSE(verifyHexMAC(kCheckInput, flipped, token));
  // A capitalised spelling of the right MAC is still refused: only one spelling is accepted.
  std::string upper(kCheckMAC);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(verifyHexMAC(kCheckInput, upper, token));
}

}  // namespace
}  // namespace tindrel::lan
