#pragma once

#include <string>

#include "formats/PairCode.h"

namespace tindrel::lan {

// Names a receiver independently of its address and port: the SHA-256 of its token as 64
// lowercase hex digits. Advertised in Bonjour, and compared to refuse pairing with oneself.
std::string sessionID(const formats::LANPeer& peer);

}  // namespace tindrel::lan
