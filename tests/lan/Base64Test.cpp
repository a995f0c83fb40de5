/*
 * Checks the Base64 coder against known texts in both directions, against spellings it must
 * refuse, and by round trips over lengths 0 to 69.
 */
#include <gtest/gtest.h>

#include "formats/Base64.h"
#include "support/Hex.h"

namespace tindrel::formats {
namespace {

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
  const struct {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},           {"61", "YQ=="},     {"6162", "YWI="},
      {"616263", "YWJj"}, {"fbffbf", "+/+/"}, {"00000000", "AAAAAA=="},
  };
  for (const auto& c : cases) {
    const auto bytes = testing::fromHex(c.hex);
    EXPECT_EQ(encodeBase64(bytes), c.text);
    EXPECT_EQ(decodeBase64(c.text), bytes) << c.text;
  }
}

TEST(Base64, RefusesEverythingButTheOneCanonicalSpelling) {
  // "YR==" and "YWJ=" are well padded but leave set bits behind the last whole byte: R is 17,
  // 010001, and its low four bits must be zero.
  for (const char* text : {"YQ", "YQ=", "YQ===", "Y===", "====", "YR==", "YWJ=", "-_-_", "YW Jj",
                           "YWJj\n", "=YWJ", "YQ==YQ==", "YW=j", "YWJ\r"}) {
    EXPECT_FALSE(decodeBase64(text)) << text;
  }
}

TEST(Base64, RoundTripsEveryLength) {
  platform::Bytes bytes;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 200));
  }
}

}  // namespace
}  // namespace tindrel::formats
