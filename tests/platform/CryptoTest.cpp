/*
 * Checks the platform's AES-256-GCM, HKDF, HMAC, SHA-256, constant-time comparison and random
 * bytes. Fixed hex results tie the algorithms to known answers, while the refusal cases change one
 * input at a time and expect verification to fail. The tampering and in-place tests use random
 * keys and data, so they compare the cipher with its own output instead of a stored value.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/crypto/Aes256Gcm.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Hkdf.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/Sha256.h"
#include "support/Hex.h"

namespace tindrel::platform {
namespace {

using testing::asBytes;
using testing::fromHex;
using testing::toHex;

using Nonce = std::array<std::uint8_t, Aes256Gcm::kNonceSize>;

// The fixed-size span is built from a bare pointer and does not check the length, so key must hold
// at least 32 bytes.
Aes256Gcm cipherWithKey(const Bytes& key) {
  return Aes256Gcm(std::span<const std::uint8_t, 32>(key.data(), 32));
}

TEST(Aes256Gcm, MatchesPublishedVectors) {
  // The AES-256 cases with an all-zero key and nonce from the original GCM paper.
  const Bytes key(32, 0);
  const Nonce nonce{};
  struct Case {
    std::string plaintextHex;
    std::string sealedHex;
  };
  // Sealed output is the ciphertext followed by a 16-byte tag: the empty plaintext gives 16 bytes,
  // the 16-byte one gives 32.
  const Case cases[] = {
      {"", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  auto cipher = cipherWithKey(key);
  for (const auto& c : cases) {
    const Bytes plaintext = fromHex(c.plaintextHex);
    const Bytes sealed = cipher.seal(nonce, {}, plaintext);
    EXPECT_EQ(toHex(sealed), c.sealedHex);
    // The caller sizes the output: open writes into this buffer, which is as long as the sealed
    // bytes less the tag.
    Bytes opened(plaintext.size());
    EXPECT_TRUE(cipher.open(nonce, {}, sealed, opened));
    EXPECT_EQ(opened, plaintext);
  }
}

TEST(Aes256Gcm, RefusesAnyChangeToWhatTheTagCovers) {
  const Bytes key = randomBytes(32);
  auto cipher = cipherWithKey(key);
  Nonce nonce{};
  nonce[11] = 7;
  const Bytes aad = fromHex("0102030405");
  const Bytes plaintext = randomBytes(100);
  const Bytes sealed = cipher.seal(nonce, aad, plaintext);
  Bytes out(plaintext.size());

  // 100 bytes of plaintext seal to 116. Offsets 0 and 99 are the first and last ciphertext bytes,
  // 100 and 115 the first and last of the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{99}, std::size_t{100}, std::size_t{115}}) {
    Bytes altered = sealed;
    altered[at] ^= 0x01;
    EXPECT_FALSE(cipher.open(nonce, aad, altered, out)) << "flipped byte " << at;
  }
  Bytes otherAad = aad;
  otherAad[0] ^= 0x80;
  EXPECT_FALSE(cipher.open(nonce, otherAad, sealed, out));
  Nonce otherNonce = nonce;
  otherNonce[0] = 1;
  EXPECT_FALSE(cipher.open(otherNonce, aad, sealed, out));
  EXPECT_FALSE(cipherWithKey(randomBytes(32)).open(nonce, aad, sealed, out));
  EXPECT_FALSE(cipher.open(nonce, aad, Bytes(15), {}));  // shorter than a tag
  // Opening the unchanged input last shows that the refusals came from the changes, and that a
  // failed open leaves the cipher usable.
  EXPECT_TRUE(cipher.open(nonce, aad, sealed, out));
  EXPECT_EQ(out, plaintext);
}

TEST(Aes256Gcm, SealsAndOpensInPlace) {
  const Bytes key = randomBytes(32);
  auto cipher = cipherWithKey(key);
  const Nonce nonce{};
  const Bytes plaintext = randomBytes(4096);
  const Bytes expected = cipher.seal(nonce, {}, plaintext);

  Bytes buffer = plaintext;
  // The buffer grows before any view of it is taken, because resize may move the storage. Input
  // and output then overlap from byte 0: 4096 bytes go in and 4112 come out, the tag filling the
  // added room.
  buffer.resize(plaintext.size() + Aes256Gcm::kTagSize);
  cipher.seal(nonce, {}, MutableByteView(buffer).first(plaintext.size()), buffer);
  EXPECT_EQ(buffer, expected);
  ASSERT_TRUE(cipher.open(nonce, {}, buffer, MutableByteView(buffer).first(plaintext.size())));
  // Only the plaintext's length is compared, since the buffer still has the tag's 16 bytes at its
  // end.
  EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), buffer.begin()));
}

// 42 bytes need two 32-byte HMAC blocks, the second cut to 10, so both the chaining and the
// truncation of the expand step are covered.
TEST(Hkdf, MatchesRfc5869FirstCase) {
  const Bytes okm = hkdfSha256(fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                               fromHex("000102030405060708090a0b0c"),
                               fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(toHex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Hmac, MatchesRfc4231AndVerifiesOnlyTheRightMac) {
  const auto key = asBytes("Jefe");
  const auto data = asBytes("what do ya want for nothing?");
  const auto mac = hmacSha256(key, data);
  EXPECT_EQ(toHex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  EXPECT_TRUE(verifyHmacSha256(key, data, mac));
  Bytes wrong(mac.begin(), mac.end());
  // Changing the last byte catches a comparison that stops early.
  wrong[31] ^= 1;
  EXPECT_FALSE(verifyHmacSha256(key, data, wrong));
  // These 16 bytes match the start of the right MAC, yet a shortened MAC has to be refused.
  EXPECT_FALSE(verifyHmacSha256(key, data, ByteView(mac).first(16)));
  EXPECT_FALSE(verifyHmacSha256(key, data, {}));
  EXPECT_FALSE(verifyHmacSha256(asBytes("jefe"), data, mac));
  // An empty key is a valid HMAC key, not a failure.
  EXPECT_EQ(hmacSha256({}, data).size(), kSha256Size);
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(toHex(sha256(asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ConstantTime, ComparesWholeStrings) {
  EXPECT_TRUE(constantTimeEqual(fromHex("00ff"), fromHex("00ff")));
  EXPECT_FALSE(constantTimeEqual(fromHex("00ff"), fromHex("00fe")));
  // The shorter input is a prefix of the longer, so a comparison over the common length alone
  // would wrongly call them equal.
  EXPECT_FALSE(constantTimeEqual(fromHex("00ff"), fromHex("00ff00")));
  EXPECT_TRUE(constantTimeEqual({}, {}));
}

TEST(SecureRandom, GivesFreshBytesOfTheAskedLength) {
  EXPECT_EQ(randomBytes(0).size(), 0u);
  EXPECT_EQ(randomBytes(1000).size(), 1000u);
  // Two random 256-bit keys match by chance about once in 2^256 tries, so equality here would mean
  // repeated output.
  EXPECT_NE(randomKey256(), randomKey256());
}

}  // namespace
}  // namespace tindrel::platform
