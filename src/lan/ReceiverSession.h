#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

namespace tindrel::lan {

class LANReceiver;

// Serves one accepted connection of the local receiver: greets it, reads its one command and
// carries it out with an authenticated reply. Every refusal throws; the caller closes the
// connection without a word, so a peer never learns why. `clientAddress` is the peer's
// address when it is a private one.
void serveLANConnection(int socket, const std::optional<std::string>& clientAddress,
                        LANReceiver& receiver);

}  // namespace tindrel::lan
