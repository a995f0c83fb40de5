/*
 * Seals text into a single buffer and opens it again, so that nonce, ciphertext and tag travel as
 * one value. Both functions split the box at the same offset, the nonce size, and leave the layout
 * behind it to the cipher.
 */
#include "lan/CombinedBox.h"

#include "lan/LineProtocol.h"
#include "platform/crypto/Aes256Gcm.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::lan {

using platform::Aes256Gcm;
static_assert(kPinBoxNonceSize == Aes256Gcm::kNonceSize && kPinBoxTagSize == Aes256Gcm::kTagSize);

platform::Bytes sealCombinedBox(std::string_view text, const platform::Key256& key,
                                platform::ByteView associatedData) {
  platform::Bytes box(kPinBoxOverhead + text.size());
  const platform::MutableByteView all(box);
  const auto nonce = all.first<Aes256Gcm::kNonceSize>();
  // Each box needs a fresh nonce: repeating one under the same key breaks GCM.
  platform::fillRandom(nonce);
  Aes256Gcm(key).seal(
      nonce, associatedData,
      platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      all.subspan(Aes256Gcm::kNonceSize));
  return box;
}

std::optional<std::string> openCombinedBox(platform::ByteView box, const platform::Key256& key,
                                           platform::ByteView associatedData) {
  // Must come first: with a shorter box the split below could run past its end and the text length
  // wrap around.
  if (box.size() < kPinBoxOverhead) return std::nullopt;
  const auto nonce = box.first<Aes256Gcm::kNonceSize>();
  const auto sealed = box.subspan(Aes256Gcm::kNonceSize);
  std::string text(sealed.size() - Aes256Gcm::kTagSize, '\0');
  if (!Aes256Gcm(key).open(
          nonce, associatedData, sealed,
          platform::MutableByteView(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return std::nullopt;
  }
  return text;
}

}  // namespace tindrel::lan
