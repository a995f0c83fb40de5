#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "formats/PairCode.h"
#include "lan/LANPinPrompt.h"
#include "lan/LANReceiver.h"
#include "lan/LANSendCancellation.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"

namespace tindrel::lan {

// The host side, on the receiver's worker after a "PIN1" line: `pin1Fields` are the line's two
// base64 fields, `clientAddress` the connection's private address. On success the receiver is
// linked to the entering side's code and PIN hosting is over. Every failure throws (LANError, or
// the receiver's own); the caller closes the connection.
void hostPINPairing(int socket, std::span<const std::string_view> pin1Fields,
                    const std::string& clientAddress, LANReceiver& receiver);

// The entering side, on a connected socket whose greeting has been read. The callback gets the
// prompt to answer once the PIN is derived, and nothing when the exchange is over. Answers the
// host's code; throws LANError on every failure.
std::string clientPINPairing(
    int socket, LANSendCancellation& cancellation,
    const std::function<void(std::shared_ptr<LANPinPrompt>)>& promptCallback,
    const std::string& ownCode, const formats::LANPeer& ownPeer, const std::string& hostAddress,
    std::uint16_t hostPort, const platform::Clock& clock = platform::systemClock());

// A code sealed for the other side: a random 12-byte nonce, the ciphertext and the 16-byte tag,
// under the session key with `label` as the associated data.
platform::Bytes sealPinBox(std::string_view code, const platform::Key256& sessionKey,
                           std::string_view label);
// The text inside such a box; LANError::invalid when it is too short or does not authenticate.
std::string openPinBox(platform::ByteView box, const platform::Key256& sessionKey,
                       std::string_view label);

}  // namespace tindrel::lan
