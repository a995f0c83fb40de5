/*
 * Byte-string equality through CRYPTO_memcmp; different lengths give false at once and two empty
 * strings compare equal.
 */
#include "platform/crypto/ConstantTime.h"

#include <openssl/crypto.h>

namespace tindrel::platform {

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tindrel::platform
