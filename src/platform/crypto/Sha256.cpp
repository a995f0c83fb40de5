/*
 * One-shot SHA-256 through EVP_Digest; a failed call or a digest length other than 32 throws
 * CryptoError instead of returning.
 */
#include "platform/crypto/Sha256.h"

#include <openssl/evp.h>

#include "platform/crypto/OpenSslError.h"

namespace tindrel::platform {

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    detail::throwOpenSslError("SHA-256");
  }
  return digest;
}

}  // namespace tindrel::platform
