/*
 * Turns bytes into unpadded URL-safe base64 and reads 256-bit keys back from it. Both directions
 * shift their input into an accumulator, take whole units off its top and mask away what was used,
 * so it never overflows. The encoder takes any length, while the decoder accepts the length of one
 * key only and reports every refusal as an empty optional.
 */
#include "formats/Base64Url.h"

#include <cstdint>

namespace tindrel::formats {
namespace {

constexpr std::uint32_t kSextetMask = 0x3F;
constexpr std::size_t kBitsPerByte = 8;

std::optional<std::uint8_t> sextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '-') return 62;
  if (c == '_') return 63;
  return std::nullopt;
}

}  // namespace

bool isBase64UrlCharacter(char c) { return sextetOf(c).has_value(); }

std::string encodeBase64Url(platform::ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() * kBitsPerByte + kBase64BitsPerCharacter - 1) /
               kBase64BitsPerCharacter);
  std::uint32_t pending = 0;
  std::size_t pendingBits = 0;
  for (const std::uint8_t byte : bytes) {
    pending = (pending << kBitsPerByte) | byte;
    pendingBits += kBitsPerByte;
    while (pendingBits >= kBase64BitsPerCharacter) {
      pendingBits -= kBase64BitsPerCharacter;
      text.push_back(kBase64UrlAlphabet[(pending >> pendingBits) & kSextetMask]);
    }
    pending &= (1U << pendingBits) - 1;
  }
  // One or two bytes may be left short of a full sextet and are filled with zero bits on the
  // right: 0xFF gives 63, then the remaining 3 shifted to 48, so "_w".
  if (pendingBits > 0) {
    text.push_back(
        kBase64UrlAlphabet[(pending << (kBase64BitsPerCharacter - pendingBits)) & kSextetMask]);
  }
  return text;
}

std::optional<platform::Key256> decodeKey256Base64Url(std::string_view text) {
  // This check also bounds the writes into the key: 43 characters carry 258 bits, which is 32
  // bytes and 2 bits over, so `filled` cannot pass the end.
  if (text.size() != kKey256Base64UrlLength) return std::nullopt;
  platform::Key256 key{};
  std::size_t filled = 0;
  std::uint32_t pending = 0;
  std::size_t pendingBits = 0;
  for (const char c : text) {
    const auto sextet = sextetOf(c);
    if (!sextet) return std::nullopt;
    pending = (pending << kBase64BitsPerCharacter) | *sextet;
    pendingBits += kBase64BitsPerCharacter;
    if (pendingBits >= kBitsPerByte) {
      pendingBits -= kBitsPerByte;
      key[filled++] = static_cast<std::uint8_t>(pending >> pendingBits);
      pending &= (1U << pendingBits) - 1;
    }
  }
  // The bits left over after the 32nd byte would be dropped by a lenient decoder; a set bit
  // there means the text is not what encoding the key produces.
  if (pending != 0) return std::nullopt;
  return key;
}

}  // namespace tindrel::formats
