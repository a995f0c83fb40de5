/*
 * Seals a pairing code for the PAIR line and opens it again. Both directions build their
 * associated data with the same helper, so a blob opens only with the token and nonce it was
 * sealed with.
 */
#include "lan/PairBlob.h"

#include <algorithm>
#include <array>

#include "formats/Base64.h"
#include "lan/CombinedBox.h"
#include "lan/LineProtocol.h"

namespace tindrel::lan {
namespace {

// The label's length is fixed, so no separator is needed: 14 + 32 = 46 bytes for a regular nonce.
platform::Bytes associatedData(std::string_view connectionNonce) {
  platform::Bytes aad(kPairBlobLabel.size() + connectionNonce.size());
  const auto rest = std::copy(kPairBlobLabel.begin(), kPairBlobLabel.end(), aad.begin());
  std::copy(connectionNonce.begin(), connectionNonce.end(), rest);
  return aad;
}

}  // namespace

std::string sealPairBlob(std::string_view code, const platform::Key256& token,
                         std::string_view connectionNonce) {
  return formats::encodeBase64(sealCombinedBox(code, token, associatedData(connectionNonce)));
}

std::optional<std::string> openPairBlob(std::string_view blob, const platform::Key256& token,
                                        std::string_view connectionNonce) {
  const auto box = formats::decodeBase64(blob);
  // Bad base64 gives the same empty result as a box that fails to open.
  if (!box) return std::nullopt;
  return openCombinedBox(*box, token, associatedData(connectionNonce));
}

}  // namespace tindrel::lan
