/*
 * Turns random bytes into identifier text, either by base64url encoding or by picking letters from
 * an alphabet.
 */
#include "support/RandomIdentifiers.h"

#include <string_view>

#include "formats/Base64Url.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::testing {

namespace {
constexpr std::size_t kBitsPerByte = 8;
constexpr std::string_view kUserCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
}  // namespace

std::string randomKeyText() { return formats::encodeBase64Url(platform::randomKey256()); }

std::string randomIdentifier(std::size_t length) {
  // Rounds up so the encoding is never too short: 43 characters of six bits need (258 + 7) / 8 =
  // 33 bytes, which encode to 44, and substr cuts the extra one.
  const std::size_t bytes =
      (length * formats::kBase64BitsPerCharacter + kBitsPerByte - 1) / kBitsPerByte;
  return formats::encodeBase64Url(platform::randomBytes(bytes)).substr(0, length);
}

std::string randomUserCode(std::size_t length) {
  // 32 letters: five bits of each byte pick one without bias.
  static_assert(kUserCodeAlphabet.size() == 32);
  const platform::Bytes bytes = platform::randomBytes(length);
  std::string code;
  code.reserve(length);
  // Byte 37 leaves 5 and picks F.
  for (std::uint8_t byte : bytes) code += kUserCodeAlphabet[byte % kUserCodeAlphabet.size()];
  return code;
}

}  // namespace tindrel::testing
