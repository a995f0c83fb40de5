#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lan/LineProtocol.h"
#include "platform/Bytes.h"
#include "platform/crypto/Sha256.h"

namespace tindrel::lan {

using MACBytes = platform::Sha256Digest;
static_assert(sizeof(MACBytes) == kMACSize);

// Two lowercase hex digits per byte, no separator.
std::string lowercaseHex(platform::ByteView bytes);

// Every character one of "0123456789abcdef"; true for the empty text, so callers check the
// length themselves.
bool isLowercaseHex(std::string_view text);

// HMAC-SHA256 of the text's bytes under the token, as 64 lowercase hex digits.
std::string hexMAC(std::string_view text, const platform::Key256& token);

// The 32 bytes of exactly 64 lowercase hex digits; capitals and other lengths give nothing, so
// a MAC has one accepted spelling.
std::optional<MACBytes> decodeHexMAC(std::string_view text);

// Whether `macHex` is the MAC of `text` under the token. The received MAC is decoded and
// compared as bytes in constant time; hex texts are never compared.
bool verifyHexMAC(std::string_view text, std::string_view macHex, const platform::Key256& token);

}  // namespace tindrel::lan
