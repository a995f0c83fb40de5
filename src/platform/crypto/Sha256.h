/*
 * Declares the one-shot SHA-256 hash and the 32-byte digest type hmacSha256 also returns.
 */
#pragma once

#include <array>
#include <cstddef>

#include "platform/Bytes.h"

namespace tindrel::platform {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Sha256Digest sha256(ByteView data);

}  // namespace tindrel::platform
