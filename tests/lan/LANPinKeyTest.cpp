/*
 * Checks the PIN pairing mathematics: how a key commits to its values, how two sides reach one PIN
 * and session key, and which peer values are refused. Each side passes the other's public key,
 * nonce and commitment to derivePIN, with a flag saying whether it is the host. Some tests use
 * generated keys, to show that the result holds for fresh values. The transcript tests use fixed
 * scalars and nonces, so that the expected code can be worked out independently and is the same on
 * each run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/LANError.h"
#include "lan/LANPinKey.h"
#include "lan/LineProtocol.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/P256KeyAgreement.h"
#include "platform/crypto/Sha256.h"
#include "support/Hex.h"

namespace tindrel::lan {
namespace {

using platform::Bytes;
using platform::P256PrivateKey;
using testing::fromHex;

// Joins the parts in the order given, which is what the hash and transcript checks depend on. The
// bytes are copied before returning, so the views need to stay valid only during the call.
Bytes concat(std::initializer_list<platform::ByteView> parts) {
  Bytes out;
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Copies a fixed-size array into a resizable buffer, so the refusal cases can shorten or lengthen
// it.
Bytes bytesOf(const auto& container) { return Bytes(container.begin(), container.end()); }

LANPinKey keyFromScalar(std::string_view scalarHex, std::uint8_t nonceFill) {
  auto key = P256PrivateKey::fromScalar(fromHex(scalarHex));
  // Throws because GoogleTest's fatal assertions cannot be used in a function that returns a
  // value.
  if (!key) throw std::invalid_argument("bad scalar");
  LANPinKey::Nonce nonce{};
  nonce.fill(nonceFill);
  return LANPinKey(std::move(*key), nonce);
}

// With fixed scalars the derived values repeat from run to run, so a failure in the transcript
// tests can be reproduced.
constexpr std::string_view kEnteringScalar =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
constexpr std::string_view kHostScalar =
    "0000000000000000000000000000000000000000000000000000000000000007";

// The four bytes are read with the highest first: 0000002a is 42, padded to 000042. ffffffff is
// 4294967295, which leaves 967295, and 3b9aca07 is 1000000007, which leaves 7.
TEST(LANPinKey, PINIsTheFirstFourBytesModuloAMillionWithLeadingZeros) {
  const struct {
    std::string_view firstFour;
    std::string_view pin;
  } cases[] = {
      {"0000002a", "000042"}, {"ffffffff", "967295"}, {"00000000", "000000"},
      {"000f4240", "000000"},  // exactly one million wraps to zero
      {"000f423f", "999999"}, {"3b9aca07", "000007"}, {"0001869f", "099999"},
  };
  for (const auto& c : cases) {
    platform::Sha256Digest code{};
    // Fills the rest with non-zero bytes, so a PIN that used more than the first four would come
    // out wrong.
    code.fill(0xee);
    const Bytes first = fromHex(c.firstFour);
    std::copy(first.begin(), first.end(), code.begin());
    EXPECT_EQ(pinFromCode(code), c.pin) << c.firstFour;
  }
}

TEST(LANPinKey, CommitmentIsTheHashOfPublicKeyThenNonce) {
  const LANPinKey key = LANPinKey::generate();
  ASSERT_EQ(key.publicKey().size(), kPinPublicKeySize);
  // 0x04 marks an uncompressed point, the only form that derivePIN's tests accept.
  EXPECT_EQ(key.publicKey()[0], 0x04);
  EXPECT_EQ(key.commitment(), platform::sha256(concat({key.publicKey(), key.nonce()})));
  const LANPinKey other = LANPinKey::generate();
  // Two calls must share neither key nor nonce, since each pairing relies on fresh values.
  EXPECT_NE(key.publicKey(), other.publicKey());
  EXPECT_NE(key.nonce(), other.nonce());
}

TEST(LANPinKey, BothSidesDeriveTheSamePINAndSessionKey) {
  const LANPinKey entering = LANPinKey::generate();
  const LANPinKey host = LANPinKey::generate();
  // Each side hands over the other's values and opposite flags. Both the short PIN and the full
  // key must match, as equal PINs alone could hide different keys.
  const auto onHost =
      host.derivePIN(entering.publicKey(), entering.nonce(), entering.commitment(), true);
  const auto onEntering =
      entering.derivePIN(host.publicKey(), host.nonce(), host.commitment(), false);
  EXPECT_EQ(onHost.pin, onEntering.pin);
  EXPECT_EQ(onHost.sessionKey, onEntering.sessionKey);
  EXPECT_EQ(onHost.pin.size(), kPinDigits);
}

TEST(LANPinKey, TranscriptIsLabelEnteringKeyHostKeyEnteringNonceHostNonce) {
  const LANPinKey entering = keyFromScalar(kEnteringScalar, 0x11);
  const LANPinKey host = keyFromScalar(kHostScalar, 0x22);
  // Works out the shared secret from the host's scalar and the entering side's public key, without
  // going through derivePIN.
  const auto shared =
      P256PrivateKey::fromScalar(fromHex(kHostScalar))->sharedSecret(entering.publicKey());
  ASSERT_TRUE(shared);
  const Bytes label(kPinTranscriptLabel.begin(), kPinTranscriptLabel.end());
  // The two nonces are filled with 0x11 and 0x22, so exchanging them, or the keys, would change
  // the bytes and the code.
  const Bytes transcript =
      concat({label, entering.publicKey(), host.publicKey(), entering.nonce(), host.nonce()});
  ASSERT_EQ(transcript.size(), kPinTranscriptSize);
  const platform::Sha256Digest code = platform::hmacSha256(*shared, transcript);

  const auto derived =
      host.derivePIN(entering.publicKey(), entering.nonce(), entering.commitment(), true);
  // The session key is the whole code and the PIN comes from its first four bytes, so both depend
  // on the full transcript.
  EXPECT_EQ(derived.sessionKey, code);
  EXPECT_EQ(derived.pin, pinFromCode(code));
}

// Both sides claim to be the host here. The shared secret is the same for both, so only the order
// of keys and nonces in the transcript differs, and that is enough to change the result. The fixed
// inputs rule out a chance match of two PINs.
TEST(LANPinKey, SwappingTheHostFlagGivesAnotherPINAndKey) {
  const LANPinKey entering = keyFromScalar(kEnteringScalar, 0x11);
  const LANPinKey host = keyFromScalar(kHostScalar, 0x22);
  const auto right =
      host.derivePIN(entering.publicKey(), entering.nonce(), entering.commitment(), true);
  const auto swapped = entering.derivePIN(host.publicKey(), host.nonce(), host.commitment(), true);
  EXPECT_NE(right.sessionKey, swapped.sessionKey);
  EXPECT_NE(right.pin, swapped.pin);
}

TEST(LANPinKey, RefusesBadPeerValues) {
  const LANPinKey self = LANPinKey::generate();
  const LANPinKey peer = LANPinKey::generate();
  const Bytes key = peer.publicKey();
  const Bytes nonce = bytesOf(peer.nonce());
  const Bytes commitment = bytesOf(peer.commitment());
  // Takes its bytes by value, so changing one bit leaves the good values intact for the other
  // cases.
  auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  auto resized = [](Bytes bytes, std::size_t size) {
    // Growing pads with 0x5a and shrinking cuts the end, so one helper makes both wrong lengths.
    bytes.resize(size, 0x5a);
    return bytes;
  };
  // A well-formed uncompressed encoding of a point that is not on the curve, committed to
  // properly, so only the key agreement can refuse it.
  Bytes offCurve(kPinPublicKeySize, 0x01);
  offCurve[0] = 0x04;
  const Bytes offCurveCommitment = bytesOf(platform::sha256(concat({offCurve, nonce})));
  // One prefix byte and the 32 bytes of the x coordinate, the length of a compressed point.
  Bytes compressed(key.begin(), key.begin() + 33);
  compressed[0] = 0x02;

  const struct {
    std::string_view name;
    Bytes key, nonce, commitment;
  } cases[] = {
      {"short key", resized(key, 64), nonce, commitment},
      {"long key", resized(key, 66), nonce, commitment},
      {"compressed key", compressed, nonce, commitment},
      {"short nonce", key, resized(nonce, 15), commitment},
      {"long nonce", key, resized(nonce, 17), commitment},
      {"short commitment", key, nonce, resized(commitment, 31)},
      {"long commitment", key, nonce, resized(commitment, 33)},
      {"reflected key", self.publicKey(), bytesOf(self.nonce()), bytesOf(self.commitment())},
      {"nonce not committed to", key, flipped(nonce, 15), commitment},
      {"key not committed to", flipped(key, 64), nonce, commitment},
      {"damaged commitment", key, nonce, flipped(commitment, 0)},
      {"point off the curve", offCurve, nonce, offCurveCommitment},
  };
  // The reflected case is consistent in itself: the commitment matches the key and nonce. It can
  // be refused only because the key is our own.
  for (const auto& c : cases) {
    // Each bad value is tried in both roles, since the checks must not depend on who is the host.
    for (const bool asHost : {true, false}) {
      try {
        self.derivePIN(c.key, c.nonce, c.commitment, asHost);
        ADD_FAILURE() << c.name << " was accepted";
      } catch (const LANError& error) {
        // One error for each cause, so the caller does not learn which check failed.
        EXPECT_EQ(error, LANError::invalid()) << c.name;
      }
    }
  }
  // The unchanged values must pass, which shows that the refusals above came from the one thing
  // each case altered.
  EXPECT_NO_THROW(self.derivePIN(key, nonce, commitment, true));
}

}  // namespace
}  // namespace tindrel::lan
