/*
 * Derives key material in one call through OpenSSL's EVP_KDF interface. The requested length is
 * checked first, then the digest, key, salt and info go in as one parameter array. A bad length
 * throws std::invalid_argument, while a failing library call throws CryptoError.
 */
#include "platform/crypto/Hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

#include "platform/crypto/OpenSslError.h"

namespace tindrel::platform {
namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

void* mutableData(ByteView bytes) {
  // OSSL_PARAM takes non-const pointers for input it only reads.
  return const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
  // One expand step yields 32 bytes and its counter is a single byte starting at 1, so the limit
  // is 255 * 32 = 8160 bytes.
  if (length == 0 || length > 255 * 32) {
    throw std::invalid_argument("HKDF-SHA256: output length out of range");
  }
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) detail::throwOpenSslError("EVP_KDF_fetch HKDF");
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) detail::throwOpenSslError("EVP_KDF_CTX_new");

  // A writable array, because the constructor below takes a plain char pointer; the length 0
  // passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(inputKey),
                                        inputKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    detail::throwOpenSslError("HKDF-SHA256 derive");
  }
  return out;
}

}  // namespace tindrel::platform
