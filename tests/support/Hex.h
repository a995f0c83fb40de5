/*
 * Converts between hex text and bytes, and views text as bytes without a copy.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::testing {

// Spaces are dropped before digits are paired, so "a b" gives the one byte 0xab; empty text gives
// no bytes.
inline platform::Bytes fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex");
  };
  platform::Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2) throw std::invalid_argument("odd hex length");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // The first digit is the high half: "2f" gives 2 << 4 | 15, which is 47.
    out.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  }
  return out;
}

inline std::string toHex(platform::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The result points into the text's own storage, which must outlive it.
inline platform::ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tindrel::testing
