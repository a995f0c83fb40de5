#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel::formats {

// The scalars of well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF);
// nothing for any other byte sequence.
std::optional<std::u32string> decodeUtf8(std::string_view text);

// What follows `lead` (a byte of 0x80 or above) in well-formed UTF-8: how many bytes, and the
// range the first of them must lie in, which rules out overlong forms, surrogates and values
// above U+10FFFF; every later one lies in 0x80-0xBF. Nothing for a byte that starts no sequence.
struct Utf8Tail {
  int length;
  unsigned char firstLow;
  unsigned char firstHigh;
};
constexpr std::optional<Utf8Tail> utf8Tail(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return Utf8Tail{1, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return Utf8Tail{2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                    static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return Utf8Tail{3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                    static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return std::nullopt;
}

// Whitespace and newlines in the Unicode sense (White_Space property), which is what users
// paste around codes and what file systems keep around names.
bool isWhitespaceOrNewline(char32_t scalar);

// `text` without leading and trailing whitespace and newlines. Text that is not valid UTF-8 is
// trimmed of ASCII whitespace only.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace tindrel::formats
