/*
 * Decodes UTF-8 strictly and trims Unicode whitespace without copying. decodeOne judges whether a
 * sequence is well-formed; decodeUtf8 repeats it over the text and gives up at the first bad one,
 * keeping no partial result. Trimming uses decodeUtf8 as a validity test, then walks the bytes
 * with decodeOne. It returns a view into the caller's text, which must outlive it.
 */
#include "formats/Unicode.h"

#include <cstdint>

namespace tindrel::formats {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // bytes consumed
};

// Decodes the scalar at the start of `text`; nothing when the bytes there are not well-formed.
std::optional<Decoded> decodeOne(std::string_view text) {
  // The text must not be empty, since the lead byte is read without a length check.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, scalar = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, scalar = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    scalar = (scalar << 6) | (byte(i) & 0x3F);
  }
  // C0 AF yields 0x2F, below the two-byte minimum of 0x80, so this overlong form of '/' is
  // refused.
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{scalar, length};
}

bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string scalars;
  scalars.reserve(text.size());
  while (!text.empty()) {
    const auto one = decodeOne(text);
    if (!one) return std::nullopt;
    scalars.push_back(one->scalar);
    text.remove_prefix(one->length);
  }
  return scalars;
}

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  if (!decodeUtf8(text)) {
    while (!text.empty() && isAsciiWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiWhitespace(text.back())) text.remove_suffix(1);
    return text;
  }
  // Leading: step scalar by scalar. Trailing: remember where the last non-space scalar ends.
  while (!text.empty()) {
    // The whole text passed decodeUtf8 and only whole scalars are removed, so decodeOne has a
    // value here.
    const auto one = decodeOne(text);
    if (!isWhitespaceOrNewline(one->scalar)) break;
    text.remove_prefix(one->length);
  }
  // For "a b " this moves to 1, then to 3, and stays there, so the inner space is kept and the
  // last one dropped.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto one = decodeOne(text.substr(at));
    at += one->length;
    if (!isWhitespaceOrNewline(one->scalar)) end = at;
  }
  return text.substr(0, end);
}

}  // namespace tindrel::formats
