#pragma once

#include <cstddef>

#include "platform/Bytes.h"

namespace tindrel::platform {

// Fills `out` from the operating system's cryptographic random source (through OpenSSL's
// DRBG). Throws CryptoError when no randomness can be had; it never falls back to weaker bytes.
void fillRandom(MutableByteView out);
Bytes randomBytes(std::size_t count);
Key256 randomKey256();

}  // namespace tindrel::platform
