/*
 * Exercises P-256 key agreement from three sides: two generated keys must agree on a secret, a
 * published vector must come out byte for byte, and malformed public keys or scalars must be
 * refused. Refusal shows as an empty result, not an exception, so the tests check results for
 * truth before dereferencing them.
 */
#include <gtest/gtest.h>

#include "platform/crypto/P256KeyAgreement.h"
#include "support/Hex.h"

namespace tindrel::platform {
namespace {

using testing::fromHex;
using testing::toHex;

TEST(P256KeyAgreement, BothSidesDeriveTheSameSecret) {
  const auto alice = P256PrivateKey::generate();
  const auto bob = P256PrivateKey::generate();
  const Bytes alicePublic = alice.publicKey();
  // An uncompressed point is the tag 0x04 followed by two 32-byte coordinates: 1 + 32 + 32 = 65.
  ASSERT_EQ(alicePublic.size(), 65u);
  EXPECT_EQ(alicePublic[0], 0x04);

  const auto fromAlice = alice.sharedSecret(bob.publicKey());
  const auto fromBob = bob.sharedSecret(alicePublic);
  ASSERT_TRUE(fromAlice && fromBob);
  EXPECT_EQ(*fromAlice, *fromBob);
  // A third key must give another secret, which rules out a constant result that would satisfy the
  // equality above.
  EXPECT_NE(*fromAlice, *P256PrivateKey::generate().sharedSecret(alicePublic));
}

TEST(P256KeyAgreement, MatchesRfc5903Vector) {
  const auto initiator = P256PrivateKey::fromScalar(
      fromHex("C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433"));
  const auto responder = P256PrivateKey::fromScalar(
      fromHex("C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53"));
  ASSERT_TRUE(initiator && responder);
  EXPECT_EQ(toHex(initiator->publicKey()),
            "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
            "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
  const auto shared = initiator->sharedSecret(responder->publicKey());
  ASSERT_TRUE(shared);
  EXPECT_EQ(toHex(*shared), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
}

TEST(P256KeyAgreement, RefusesKeysThatAreNotUncompressedCurvePoints) {
  const auto key = P256PrivateKey::generate();
  const Bytes good = P256PrivateKey::generate().publicKey();

  Bytes offCurve = good;
  // Byte 64 is the last byte of y. Keeping x and changing y moves the point off the curve.
  offCurve[64] ^= 0x01;
  Bytes compressed(good.begin(), good.begin() + 33);
  // The tag carries the parity of y, 0x02 for even and 0x03 for odd, so this is a valid encoding
  // of a real point and is refused for its form alone.
  compressed[0] = static_cast<std::uint8_t>(0x02 | (good[64] & 1));
  Bytes hybrid = good;
  hybrid[0] = static_cast<std::uint8_t>(0x06 | (good[64] & 1));
  Bytes zeros(65, 0);
  zeros[0] = 0x04;

  const struct {
    const char* what;
    Bytes encoded;
  } cases[] = {
      {"empty", {}},
      {"point at infinity", {0x00}},
      {"compressed", compressed},
      {"hybrid", hybrid},
      {"off the curve", offCurve},
      {"zero coordinates", zeros},
      {"one byte short", Bytes(good.begin(), good.end() - 1)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(key.sharedSecret(c.encoded)) << c.what;
  }
  // Shows that the refusals come from the altered encodings and not from the key.
  EXPECT_TRUE(key.sharedSecret(good));
}

TEST(P256KeyAgreement, RefusesScalarsOutsideTheGroup) {
  EXPECT_FALSE(P256PrivateKey::fromScalar(Bytes(32, 0)));
  // The group order n itself.
  EXPECT_FALSE(P256PrivateKey::fromScalar(
      fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551")));
  // A nonzero value, so only the length of 31 bytes can be the reason for refusal.
  EXPECT_FALSE(P256PrivateKey::fromScalar(Bytes(31, 1)));
  // One below the order is the largest valid scalar.
  EXPECT_TRUE(P256PrivateKey::fromScalar(
      fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550")));
}

}  // namespace
}  // namespace tindrel::platform
