#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::formats {

// RFC 4648 base64 with the standard alphabet ("+", "/") and "=" padding, no line breaks.
std::string encodeBase64(platform::ByteView bytes);

// Strict decoding: a length that is a multiple of four, padding only at the end, no character
// outside the alphabet (nothing is skipped), and unused bits zero, so each byte string has
// exactly one accepted spelling.
std::optional<platform::Bytes> decodeBase64(std::string_view text);

}  // namespace tindrel::formats
