#pragma once

#include "platform/Bytes.h"
#include "platform/crypto/Sha256.h"

namespace tindrel::platform {

Sha256Digest hmacSha256(ByteView key, ByteView data);

// True when `mac` is the HMAC-SHA256 of `data` under `key`; the comparison takes the same time
// wherever the first difference lies, so a forger learns nothing from timing.
bool verifyHmacSha256(ByteView key, ByteView data, ByteView mac);

}  // namespace tindrel::platform
