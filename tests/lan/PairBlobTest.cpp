/*
 * Checks that a pair code sealed under a token and a connection nonce opens again only with both,
 * that the sealed box can be opened by plain AES-GCM, and that damaged text yields no code. The
 * tests all seal the same fixed code, so the sizes and positions they use hold for that code.
 */
#include <gtest/gtest.h>

#include "formats/Base64.h"
#include "lan/LineProtocol.h"
#include "lan/PairBlob.h"
#include "platform/crypto/Aes256Gcm.h"

namespace tindrel::lan {
namespace {

constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
constexpr std::string_view kOtherNonce = "ffeeddccbbaa99887766554433221100";

platform::Key256 token(std::uint8_t fill) {
  platform::Key256 key{};
  key.fill(fill);
  return key;
}

const std::string kCode =
    "TD2L.c0a80107.50123.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA."
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

TEST(PairBlob, OpensOnlyUnderTheSameTokenAndConnection) {
  const std::string blob = sealPairBlob(kCode, token(1), kNonce);
  EXPECT_EQ(openPairBlob(blob, token(1), kNonce), kCode);
  EXPECT_FALSE(openPairBlob(blob, token(2), kNonce));
  EXPECT_FALSE(openPairBlob(blob, token(1), kOtherNonce));
}

TEST(PairBlob, IsANonceCiphertextTagBoxInStandardBase64) {
  const std::string blob = sealPairBlob(kCode, token(1), kNonce);
  const auto box = formats::decodeBase64(blob);
  ASSERT_TRUE(box);
  // For this code the sum is 12 + 107 + 16 = 135 bytes. Base64 turns them into 180 characters
  // without padding, so the line with "PAIR " in front has 185.
  ASSERT_EQ(box->size(),
            platform::Aes256Gcm::kNonceSize + kCode.size() + platform::Aes256Gcm::kTagSize);
  // The associated data is the label followed by the connection nonce, as peers compute it.
  std::array<std::uint8_t, platform::Aes256Gcm::kNonceSize> nonce{};
  std::copy_n(box->begin(), nonce.size(), nonce.begin());
  std::string aad(kPairBlobLabel);
  aad += kNonce;
  const platform::ByteView sealed(box->data() + nonce.size(), box->size() - nonce.size());
  std::string code(kCode.size(), '\0');
  platform::Aes256Gcm cipher(token(1));
  EXPECT_TRUE(cipher.open(
      nonce, platform::ByteView(reinterpret_cast<const std::uint8_t*>(aad.data()), aad.size()),
      sealed,
      platform::MutableByteView(reinterpret_cast<std::uint8_t*>(code.data()), code.size())));
  EXPECT_EQ(code, kCode);
  EXPECT_EQ(("PAIR " + blob).size(), 185U);
  // A fresh random nonce per seal.
  EXPECT_NE(sealPairBlob(kCode, token(1), kNonce), blob);
}

TEST(PairBlob, RefusesDamagedBlobs) {
  const std::string blob = sealPairBlob(kCode, token(1), kNonce);
  std::string flipped = blob;
  // Character 10 holds bits of bytes 7 and 8, inside the 12-byte nonce. The text stays valid
  // base64, so the refusal has to come from the tag check.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // Cutting four characters drops the last three bytes of the tag, and 27 bytes are one short of a
  // nonce and a tag.
  const std::string damaged[] = {
      flipped,
      blob.substr(0, blob.size() - 4),
      formats::encodeBase64(platform::Bytes(27, 0)),
      "",
      "not base64!",
  };
  for (const auto& text : damaged) EXPECT_FALSE(openPairBlob(text, token(1), kNonce)) << text;
}

}  // namespace
}  // namespace tindrel::lan
