/*
 * Hashes only the peer's token, so peers with equal tokens get equal IDs.
 */
#include "lan/SessionID.h"

#include "lan/HexMAC.h"
#include "platform/crypto/Sha256.h"

namespace tindrel::lan {

std::string sessionID(const formats::LANPeer& peer) {
  return lowercaseHex(platform::sha256(peer.token));
}

}  // namespace tindrel::lan
