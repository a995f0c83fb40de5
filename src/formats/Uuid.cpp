/*
 * Formats 16 random bytes as a version 4 UUID; the two public functions each draw fresh bytes and
 * differ only in digit case and hyphens.
 */
#include "formats/Uuid.h"

#include <array>

#include "platform/crypto/SecureRandom.h"

namespace tindrel::formats {
namespace {

std::array<std::uint8_t, 16> newUuidBytes() {
  std::array<std::uint8_t, 16> bytes{};
  platform::fillRandom(bytes);
  // Only the high nibble is replaced, so 0xA7 becomes 0x47; with the two bits fixed in byte 8, 122
  // random bits remain.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string hex(const std::array<std::uint8_t, 16>& bytes, const char* digits, bool hyphens) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::string newUuidText() { return hex(newUuidBytes(), "0123456789ABCDEF", true); }
std::string newUuidHex() { return hex(newUuidBytes(), "0123456789abcdef", false); }

}  // namespace tindrel::formats
