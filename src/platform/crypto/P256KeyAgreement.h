#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/Bytes.h"

namespace tindrel::platform {

// One side of an ECDH exchange on NIST P-256. Public keys travel as uncompressed SEC1 points
// (0x04 || x || y, 65 bytes); compressed or hybrid encodings are refused so that every peer
// hashes the same bytes into its transcript.
class P256PrivateKey {
 public:
  static constexpr std::size_t kPublicKeySize = 65;
  static constexpr std::size_t kScalarSize = 32;

  static P256PrivateKey generate();
  // A key from its 32-byte big-endian scalar; nothing when the scalar is 0 or not below the
  // group order.
  static std::optional<P256PrivateKey> fromScalar(ByteView scalar);

  ~P256PrivateKey();
  P256PrivateKey(P256PrivateKey&&) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
  P256PrivateKey(const P256PrivateKey&) = delete;
  P256PrivateKey& operator=(const P256PrivateKey&) = delete;

  Bytes publicKey() const;

  // The x coordinate of the shared point, 32 bytes. Nothing when the peer's key is not an
  // uncompressed point on the curve, or is the identity.
  std::optional<Key256> sharedSecret(ByteView peerPublicKey) const;

 private:
  struct State;
  explicit P256PrivateKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tindrel::platform
