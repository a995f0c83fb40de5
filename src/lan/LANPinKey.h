#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lan/LineProtocol.h"
#include "platform/Bytes.h"
#include "platform/crypto/P256KeyAgreement.h"
#include "platform/crypto/Sha256.h"

namespace tindrel::lan {

// What both sides of a PIN exchange derive from it: the PIN the users compare and the key that
// seals the codes they swap afterwards.
struct LANPinDerivation {
  std::string pin;
  platform::Key256 sessionKey{};
};

// One side's key material for one PIN exchange. Each side commits to its nonce together with
// its public key before seeing the other's nonce, so a man in the middle cannot steer the two
// PINs towards each other and has one guess in a million per attempt.
class LANPinKey {
 public:
  using Nonce = std::array<std::uint8_t, kPinNonceSize>;

  static LANPinKey generate();
  LANPinKey(platform::P256PrivateKey key, const Nonce& nonce);

  const platform::Bytes& publicKey() const noexcept { return publicKey_; }
  const Nonce& nonce() const noexcept { return nonce_; }
  // SHA-256 of the public key followed by the nonce.
  platform::Sha256Digest commitment() const;

  // Throws LANError::invalid when a peer value has the wrong size, the peer's key is this
  // side's own (reflected), the commitment does not match what the peer revealed, or the
  // peer's key is not a point on the curve.
  LANPinDerivation derivePIN(platform::ByteView peerPublicKey, platform::ByteView peerNonce,
                             platform::ByteView peerCommitment, bool asHost) const;

 private:
  platform::P256PrivateKey key_;
  platform::Bytes publicKey_;
  Nonce nonce_;
};

// The six digits a PIN shows for an authentication code: its first four bytes, most
// significant first, modulo one million, with leading zeros.
std::string pinFromCode(const platform::Sha256Digest& code);

}  // namespace tindrel::lan
