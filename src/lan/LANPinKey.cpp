/*
 * Derives the same PIN on two devices from a key exchange, both public keys and both nonces.
 * commitment() hashes the own key and nonce, and derivePIN() checks that the peer's key and nonce
 * match the peer's commitment before it mixes the shared secret with a transcript of both sides.
 * Once committed, a peer cannot swap its key or nonce to steer the PIN.
 */
#include "lan/LANPinKey.h"

#include <algorithm>
#include <utility>

#include "lan/LANError.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::lan {
namespace {

static_assert(platform::P256PrivateKey::kPublicKeySize == kPinPublicKeySize);
static_assert(platform::kSha256Size == kPinCommitmentSize);

// Joining the two without a separator is unambiguous, because derivePIN checks both lengths before
// it calls this.
platform::Sha256Digest commitmentOf(platform::ByteView publicKey, platform::ByteView nonce) {
  platform::Bytes input(publicKey.begin(), publicKey.end());
  input.insert(input.end(), nonce.begin(), nonce.end());
  return platform::sha256(input);
}

// The order follows the roles, not own and peer: both devices must authenticate identical bytes,
// or their PINs differ.
platform::Bytes transcript(platform::ByteView enteringKey, platform::ByteView hostKey,
                           platform::ByteView enteringNonce, platform::ByteView hostNonce) {
  platform::Bytes out(kPinTranscriptLabel.begin(), kPinTranscriptLabel.end());
  for (const auto part : {enteringKey, hostKey, enteringNonce, hostNonce}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

LANPinKey LANPinKey::generate() {
  Nonce nonce{};
  platform::fillRandom(nonce);
  return LANPinKey(platform::P256PrivateKey::generate(), nonce);
}

LANPinKey::LANPinKey(platform::P256PrivateKey key, const Nonce& nonce)
    : key_(std::move(key)), publicKey_(key_.publicKey()), nonce_(nonce) {}

platform::Sha256Digest LANPinKey::commitment() const { return commitmentOf(publicKey_, nonce_); }

LANPinDerivation LANPinKey::derivePIN(platform::ByteView peerPublicKey,
                                      platform::ByteView peerNonce,
                                      platform::ByteView peerCommitment, bool asHost) const {
  if (peerPublicKey.size() != kPinPublicKeySize || peerNonce.size() != kPinNonceSize ||
      peerCommitment.size() != kPinCommitmentSize) {
    throw LANError::invalid();
  }
  // An echo of our own key, commitment and nonce passes the commitment check below, yet it is
  // no peer at all.
  if (std::ranges::equal(peerPublicKey, publicKey_)) throw LANError::invalid();
  if (!platform::constantTimeEqual(commitmentOf(peerPublicKey, peerNonce), peerCommitment)) {
    throw LANError::invalid();
  }
  const auto shared = key_.sharedSecret(peerPublicKey);
  // A key can have the right length and a matching commitment and still yield no secret.
  if (!shared) throw LANError::invalid();

  const platform::ByteView ownKey(publicKey_);
  const platform::ByteView ownNonce(nonce_);
  // The host puts the peer's key and nonce first and the entering device its own, so both arrive
  // at entering key, host key, entering nonce, host nonce.
  const platform::Bytes bytes = asHost ? transcript(peerPublicKey, ownKey, peerNonce, ownNonce)
                                       : transcript(ownKey, peerPublicKey, ownNonce, peerNonce);
  const platform::Sha256Digest code = platform::hmacSha256(*shared, bytes);
  return {pinFromCode(code), code};
}

std::string pinFromCode(const platform::Sha256Digest& code) {
  // Takes the first four bytes, highest first: 00 00 01 02 gives 258.
  const std::uint32_t value = std::uint32_t{code[0]} << 24 | std::uint32_t{code[1]} << 16 |
                              std::uint32_t{code[2]} << 8 | std::uint32_t{code[3]};
  std::uint32_t rest = value % kPinModulus;
  // Filled from the right: a rest of 258 writes 8, 5 and 2, and the places in front become 0, so
  // small values keep the full length of kPinDigits.
  std::string pin(kPinDigits, '0');
  for (auto digit = pin.rbegin(); digit != pin.rend(); ++digit, rest /= 10) {
    *digit = static_cast<char>('0' + rest % 10);
  }
  return pin;
}

}  // namespace tindrel::lan
