#pragma once

#include <cstddef>

#include "platform/Bytes.h"

namespace tindrel::platform {

// HKDF with SHA-256 (RFC 5869), extract then expand; `length` is at most 255 * 32 bytes.
Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);

}  // namespace tindrel::platform
