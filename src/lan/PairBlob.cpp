#include "lan/PairBlob.h"

#include <algorithm>
#include <array>

#include "formats/Base64.h"
#include "lan/LineProtocol.h"
#include "platform/crypto/Aes256Gcm.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::lan {
namespace {

using platform::Aes256Gcm;

platform::Bytes associatedData(std::string_view connectionNonce) {
  platform::Bytes aad(kPairBlobLabel.size() + connectionNonce.size());
  const auto rest = std::copy(kPairBlobLabel.begin(), kPairBlobLabel.end(), aad.begin());
  std::copy(connectionNonce.begin(), connectionNonce.end(), rest);
  return aad;
}

}  // namespace

std::string sealPairBlob(std::string_view code, const platform::Key256& token,
                         std::string_view connectionNonce) {
  std::array<std::uint8_t, Aes256Gcm::kNonceSize> nonce{};
  platform::fillRandom(nonce);
  Aes256Gcm cipher(token);
  const platform::Bytes sealed = cipher.seal(
      nonce, associatedData(connectionNonce),
      platform::ByteView(reinterpret_cast<const std::uint8_t*>(code.data()), code.size()));
  platform::Bytes box(nonce.begin(), nonce.end());
  box.insert(box.end(), sealed.begin(), sealed.end());
  return formats::encodeBase64(box);
}

std::optional<std::string> openPairBlob(std::string_view blob, const platform::Key256& token,
                                        std::string_view connectionNonce) {
  const auto box = formats::decodeBase64(blob);
  if (!box || box->size() < Aes256Gcm::kNonceSize + Aes256Gcm::kTagSize) return std::nullopt;
  const platform::ByteView all(*box);
  const auto nonce = all.first<Aes256Gcm::kNonceSize>();
  const auto sealed = all.subspan(Aes256Gcm::kNonceSize);
  std::string code(sealed.size() - Aes256Gcm::kTagSize, '\0');
  Aes256Gcm cipher(token);
  if (!cipher.open(
          nonce, associatedData(connectionNonce), sealed,
          platform::MutableByteView(reinterpret_cast<std::uint8_t*>(code.data()), code.size()))) {
    return std::nullopt;
  }
  return code;
}

}  // namespace tindrel::lan
