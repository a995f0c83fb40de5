#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::formats {

// RFC 4648 base64 with the URL-safe alphabet and no "=" padding: the form in which pairing
// codes carry their 32-byte secrets and tokens.
inline constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr std::size_t kBase64BitsPerCharacter = 6;
// 256 bits need 43 characters; the last one carries 2 bits that must be zero.
inline constexpr std::size_t kKey256Base64UrlLength = 43;

bool isBase64UrlCharacter(char c);

std::string encodeBase64Url(platform::ByteView bytes);

// The 32 bytes of exactly 43 base64url characters, provided that encoding them gives back
// the same text. Anything else (wrong length, "+", "/", "=", spare bits set) gives nothing,
// so every key has exactly one accepted spelling.
std::optional<platform::Key256> decodeKey256Base64Url(std::string_view text);

}  // namespace tindrel::formats
