/*
 * Computes HMAC-SHA256 in one OpenSSL call and checks a given MAC by recomputing it and comparing
 * through constantTimeEqual. A MAC of any length other than 32 bytes is simply a mismatch, not an
 * error.
 */
#include "platform/crypto/Hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/OpenSslError.h"

namespace tindrel::platform {

Sha256Digest hmacSha256(ByteView key, ByteView data) {
  Sha256Digest mac{};
  unsigned int length = 0;
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t kEmpty = 0;
  const void* keyData = key.empty() ? &kEmpty : key.data();
  if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), data.data(), data.size(),
           mac.data(), &length) == nullptr ||
      length != mac.size()) {
    detail::throwOpenSslError("HMAC-SHA256");
  }
  return mac;
}

bool verifyHmacSha256(ByteView key, ByteView data, ByteView mac) {
  return constantTimeEqual(hmacSha256(key, data), mac);
}

}  // namespace tindrel::platform
