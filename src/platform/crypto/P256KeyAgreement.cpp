/*
 * Holds P-256 key pairs as OpenSSL EVP keys and derives ECDH secrets from them. A private key is
 * either generated or built from a scalar, in which case its public point is computed first and
 * both halves are imported together. A peer's bytes pass through peerKey() before any derivation.
 * Unacceptable input gives an empty result and leaves the error queue cleared, while a failing
 * setup call throws CryptoError.
 */
#include "platform/crypto/P256KeyAgreement.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "platform/crypto/OpenSslError.h"

namespace tindrel::platform {
namespace {

constexpr char kGroupName[] = "prime256v1";
constexpr std::uint8_t kUncompressedPrefix = 0x04;

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  // Wipes the number before freeing it, because fromScalar() keeps the private scalar in a BIGNUM.
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Builds a key from OSSL_PARAMs; nothing when OpenSSL rejects them (for example a point that
// is not on the curve).
Owned<EVP_PKEY> keyFromParams(OSSL_PARAM_BLD* builder, int selection) {
  // The builder refers to the pushed strings and numbers without copying them until this call, so
  // callers must keep those buffers alive up to here.
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
  if (!params) detail::throwOpenSslError("OSSL_PARAM_BLD_to_param");
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) detail::throwOpenSslError("EC fromdata");
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) {
    // A refused key is an ordinary outcome, so its queued errors must not linger and appear in the
    // text of a later CryptoError.
    ERR_clear_error();
    return nullptr;
  }
  return Owned<EVP_PKEY>(key);
}

// Decodes a peer's public key, or returns null. The size test comes first, so encoded[0] is not
// read from an empty view. The prefix test is still needed at 65 bytes, because hybrid points have
// that length too but start with 0x06 or 0x07.
Owned<EVP_PKEY> peerKey(ByteView encoded) {
  if (encoded.size() != P256PrivateKey::kPublicKeySize || encoded[0] != kUncompressedPrefix) {
    return nullptr;
  }
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                       encoded.size()) != 1) {
    detail::throwOpenSslError("EC public key parameters");
  }
  Owned<EVP_PKEY> key = keyFromParams(builder.get(), EVP_PKEY_PUBLIC_KEY);
  if (!key) return nullptr;
  // Importing a key and validating it are separate steps; a key failing this check is dropped
  // before it can reach sharedSecret().
  Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

}  // namespace

// Keeps the OpenSSL types out of the header. The destructor and moves are defined below this
// struct because destroying a unique_ptr needs the complete type.
struct P256PrivateKey::State {
  Owned<EVP_PKEY> key;
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
P256PrivateKey::~P256PrivateKey() = default;
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;

P256PrivateKey P256PrivateKey::generate() {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroupName));
  if (!key) detail::throwOpenSslError("P-256 key generation");
  return P256PrivateKey(std::make_unique<State>(State{std::move(key)}));
}

std::optional<P256PrivateKey> P256PrivateKey::fromScalar(ByteView scalar) {
  if (scalar.size() != kScalarSize) return std::nullopt;
  Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Owned<BN_CTX> bnContext(BN_CTX_new());
  Owned<BIGNUM> d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  if (!group || !bnContext || !d) detail::throwOpenSslError("P-256 scalar");
  // Valid scalars run from 1 to order - 1. Zero, or the order itself, would give the point at
  // infinity, which has no 65-byte encoding.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::nullopt;
  }
  // The import takes the public point as given, so it is worked out here: with the last point and
  // factor null, EC_POINT_mul returns d times the generator.
  Owned<EC_POINT> q(EC_POINT_new(group.get()));
  std::uint8_t encoded[kPublicKeySize];
  if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, bnContext.get()) != 1 ||
      EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                         sizeof encoded, bnContext.get()) != sizeof encoded) {
    detail::throwOpenSslError("P-256 public point");
  }
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                       sizeof encoded) != 1) {
    detail::throwOpenSslError("EC private key parameters");
  }
  Owned<EVP_PKEY> key = keyFromParams(builder.get(), EVP_PKEY_KEYPAIR);
  // The scalar is already known to be in range, so a refusal here is a library failure and throws,
  // unlike in peerKey().
  if (!key) detail::throwOpenSslError("P-256 key import");
  return P256PrivateKey(std::make_unique<State>(State{std::move(key)}));
}

Bytes P256PrivateKey::publicKey() const {
  Bytes encoded(kPublicKeySize);
  std::size_t length = 0;
  // The format is set on the key before the point is read, so the export is 1 + 32 + 32 = 65
  // bytes; any other length counts as a failure.
  if (EVP_PKEY_set_utf8_string_param(state_->key.get(),
                                     OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     "uncompressed") != 1 ||
      EVP_PKEY_get_octet_string_param(state_->key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                      encoded.size(), &length) != 1 ||
      length != kPublicKeySize) {
    detail::throwOpenSslError("P-256 public key");
  }
  return encoded;
}

std::optional<Key256> P256PrivateKey::sharedSecret(ByteView peerPublicKey) const {
  Owned<EVP_PKEY> peer = peerKey(peerPublicKey);
  if (!peer) return std::nullopt;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, state_->key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) detail::throwOpenSslError("ECDH init");
  // The final argument 1 asks OpenSSL to validate the peer key again; a refusal counts as an
  // unusable peer, not as an error.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  Key256 secret{};
  // Goes in as the buffer's capacity and comes back as the bytes written; anything but 32 yields
  // no secret.
  std::size_t length = secret.size();
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  return secret;
}

}  // namespace tindrel::platform
