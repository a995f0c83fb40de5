/*
 * Computes and checks message MACs in their hex form. Received text passes a strict decoder before
 * verification, so the comparison works on raw bytes, and malformed hex gives the same false as a
 * wrong MAC.
 */
#include "lan/HexMAC.h"

#include "platform/crypto/Hmac.h"

namespace tindrel::lan {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

platform::ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int nibbleOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string lowercaseHex(platform::ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
  }
  return text;
}

bool isLowercaseHex(std::string_view text) {
  for (const char c : text) {
    if (nibbleOf(c) < 0) return false;
  }
  return true;
}

std::string hexMAC(std::string_view text, const platform::Key256& token) {
  return lowercaseHex(platform::hmacSha256(token, bytesOf(text)));
}

std::optional<MACBytes> decodeHexMAC(std::string_view text) {
  // Both checks guard the loop: the length keeps its indexes in range, and the digit check keeps
  // the -1 of nibbleOf out of the shift.
  if (text.size() != kMACHexLength || !isLowercaseHex(text)) return std::nullopt;
  MACBytes mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    mac[i] = static_cast<std::uint8_t>(nibbleOf(text[2 * i]) << 4 | nibbleOf(text[2 * i + 1]));
  }
  return mac;
}

bool verifyHexMAC(std::string_view text, std::string_view macHex, const platform::Key256& token) {
  const auto mac = decodeHexMAC(macHex);
  return mac && platform::verifyHmacSha256(token, bytesOf(text), *mac);
}

}  // namespace tindrel::lan
