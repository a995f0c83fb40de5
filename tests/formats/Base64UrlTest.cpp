/*
 * Checks URL-safe base64 both ways: encoding of byte strings and 256-bit keys against fixed
 * answers, and decoding of key texts. Decoding is strict, so a key has exactly one accepted text:
 * 43 characters, no padding, spare bits zero. The refusal test holds PairCode::decodeSecret to the
 * same texts as the key decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/Base64Url.h"
#include "formats/PairCode.h"

namespace tindrel::formats {
namespace {

using platform::Bytes;
using platform::Key256;

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
Key256 keyOf(std::uint8_t (*byteAt)(std::size_t)) {
  Key256 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = byteAt(i);
  return key;
}

struct EncodeCase {
  Bytes bytes;
  std::string text;
};

// The cases cover all three remainders of the length modulo 3. For example 'f' is 0x66, bits
// 011001 10, which zero bits fill up to 25 and 32: "Zg".
TEST(Base64UrlTest, EncodesKnownAnswersWithUrlAlphabetAndNoPadding) {
  const std::vector<EncodeCase> cases = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
      {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      // Standard base64 would write "+//+": the two URL-safe characters replace them.
      {{0xFB, 0xFF, 0xFE}, "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBase64Url(c.bytes), c.text) << c.text;
  }
}

struct KeyCase {
  const char* name;
  Key256 key;
  std::string text;
};

// 32 bytes are 256 bits: 42 characters carry 252 of them, and the last carries four bits and two
// zero bits. With all bits set the last character is therefore 111100, or 60, written '8'.
std::vector<KeyCase> knownKeys() {
  return {
      {"zeros", Key256{}, std::string(43, 'A')},
      {"counting", keyOf([](std::size_t i) { return static_cast<std::uint8_t>(i); }),
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
      {"ones", keyOf([](std::size_t) { return std::uint8_t{0xFF}; }),
       "__________________________________________8"},
      {"url characters", keyOf([](std::size_t i) {
         return std::uint8_t(i == 0 ? 0xFB : i == 1 ? 0xFF : 0);
       }),
       "-_8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
}

TEST(Base64UrlTest, KeysEncodeAndDecodeToKnownAnswers) {
  for (const auto& c : knownKeys()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeBase64Url(c.key), c.text);
    const auto decoded = decodeKey256Base64Url(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.key);
  }
}

TEST(Base64UrlTest, EveryByteValueRoundTripsAtEveryPositionInTheGroup) {
  // Three keys shift the byte pattern so each value is seen at each of a group's three offsets.
  for (std::uint8_t shift = 0; shift < 3; ++shift) {
    for (int start = 0; start < 256; start += 32) {
      Key256 key{};
      for (std::size_t i = 0; i < key.size(); ++i) {
        // The cast wraps modulo 256: start 224, index 31 and shift 2 add up to 443, stored as 187.
        key[i] = static_cast<std::uint8_t>(start + static_cast<int>(i) * 7 + shift);
      }
      const std::string text = encodeBase64Url(key);
      ASSERT_EQ(text.size(), kKey256Base64UrlLength);
      EXPECT_EQ(decodeKey256Base64Url(text), key) << text;
    }
  }
}

TEST(Base64UrlTest, OnlyCharactersWithZeroSpareBitsMayEndAKey) {
  // These are the 16 characters whose value is a multiple of four, so their two low bits are zero.
  // 'B' has value 1 and would decode to the same bytes as 'A'.
  const std::string canonicalLast = "AEIMQUYcgkosw048";
  for (const char last : kBase64UrlAlphabet) {
    const std::string text = std::string(42, 'A') + last;
    EXPECT_EQ(decodeKey256Base64Url(text).has_value(),
              canonicalLast.find(last) != std::string::npos)
        << text;
  }
}

// `text` with the character at `index` replaced by `c`.
std::string replacedAt(std::string text, std::size_t index, char c) {
  text.at(index) = c;
  return text;
}

TEST(Base64UrlTest, RefusesTextsThatAreNotExactlyOneCanonicalKey) {
  const std::string good = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  // The texts fail by length, by a character outside the alphabet, or, in the last case, by
  // nonzero spare bits alone. The embedded '\0' keeps the length at 43, so it must be refused as a
  // character.
  const std::vector<std::string> refused = {
      "",
      good.substr(0, 42),
      good + "A",
      good + "=",
      replacedAt(good, 0, '+'),
      replacedAt(good, 0, '/'),
      replacedAt(good, 20, '='),
      replacedAt(good, 20, ' '),
      replacedAt(good, 20, '\0'),
      replacedAt(good, 20, '\xC3'),
      replacedAt(good, 42, 'B'),
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(decodeKey256Base64Url(text).has_value()) << text;
    EXPECT_FALSE(PairCode::decodeSecret(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tindrel::formats
