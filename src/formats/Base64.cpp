/*
 * Converts bytes to padded base64 text and back. Encoding takes three bytes at a time through a
 * 24-bit group; decoding runs the digits through a small bit accumulator and hands out a byte
 * whenever eight bits are there. Both are pure functions without shared state, and bad input to
 * the decoder gives an empty optional, not an exception.
 */
#include "formats/Base64.h"

#include <algorithm>
#include <cstdint>

namespace tindrel::formats {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::size_t kGroupChars = 4;
constexpr std::size_t kGroupBytes = 3;

int sextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encodeBase64(platform::ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars);
  for (std::size_t i = 0; i < bytes.size(); i += kGroupBytes) {
    const std::size_t n = std::min(kGroupBytes, bytes.size() - i);
    // Missing bytes count as zero bits: the single byte 0x4D makes the group 0x4D0000, whose first
    // two sextets are 19 and 16, giving "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : kPad;
    text += n > 2 ? kAlphabet[group & 0x3F] : kPad;
  }
  return text;
}

std::optional<platform::Bytes> decodeBase64(std::string_view text) {
  if (text.size() % kGroupChars != 0) return std::nullopt;
  std::size_t padding = 0;
  // Takes off at most two signs; a third stays among the digits, where sextetOf refuses it.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == kPad) {
    ++padding;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);
  platform::Bytes bytes;
  bytes.reserve(text.size() / kGroupChars * kGroupBytes);
  std::uint32_t pending = 0;
  int pendingBits = 0;
  for (const char c : digits) {
    const int sextet = sextetOf(c);
    if (sextet < 0) return std::nullopt;
    pending = (pending << 6) | static_cast<std::uint32_t>(sextet);
    pendingBits += 6;
    if (pendingBits >= 8) {
      pendingBits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(pending >> pendingBits));
      // Keeps just the bits not yet handed out. For "TQ==", 1232 yields the byte 77 and leaves 0;
      // "TR==" would leave 1 and is refused below.
      pending &= (1U << pendingBits) - 1;
    }
  }
  // With padding, the last group holds 2 or 3 digits; their spare bits must be zero.
  if (pending != 0) return std::nullopt;
  return bytes;
}

}  // namespace tindrel::formats
