#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"

namespace tindrel::lan {

class LANReceiver;

// Carries out the one command of a connection of the local receiver, whose greeting carried
// `nonce` and whose first line was `line`, with an authenticated reply. Every refusal throws;
// the caller closes the connection without a word, so a peer never learns why.
// `clientAddress` is the peer's address when it is a private one.
void serveLANCommand(int socket, const std::optional<std::string>& clientAddress,
                     const std::string& nonce, const std::string& line, LANReceiver& receiver);

// Greets a blocking connection, reads its first line and serves it, all on the calling thread.
void serveLANConnection(int socket, const std::optional<std::string>& clientAddress,
                        LANReceiver& receiver);

}  // namespace tindrel::lan
