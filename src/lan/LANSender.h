#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "formats/PairCode.h"

namespace tindrel::lan {

// The client exchanges with a local receiver. A receiver never sends an error line: a refusal
// reaches the caller as LANError::connection (closed connection) or LANError::invalid (a reply
// that fails its checks). Nothing is retried; retries are the caller's.

// The body for withLANConnection: streams the package file in chunks of at most
// kPackageChunkSize bytes, calling progress with the total written after each chunk, and
// returns once the receiver has acknowledged the stored package. Exactly the size found at the
// start is sent. Fails with LANError::limit for an empty package or one over kMaxPackageSize
// (before anything is sent), LANError::connection for socket failures and a file that ends
// early, LANError::invalid for a READY or OK reply that fails its checks, CancellationError
// when stop is requested before the start or between chunks; file-system errors pass through.
void sendLANPackage(int socket, std::string_view nonce, const std::filesystem::path& package,
                    const formats::LANPeer& peer, const std::function<void(std::int64_t)>& progress,
                    std::stop_token stop = {});

// The short exchanges open a connection of their own and close it on every way out. A stop,
// before or during the exchange, shuts the socket down and ends it at once with
// CancellationError. Otherwise they fail with LANError::invalid for an unusable address,
// greeting or reply, and LANError::connection for everything else.

// Returns once the receiver has proved that it holds the peer's token.
void checkLANPeer(const formats::LANPeer& peer, std::stop_token stop = {});
// The receiver accepts PAIR and UNPAIR only from the address the linking code names, so a device
// with several addresses binds to its own receiver's (`bindAddress`); otherwise the system may
// pick another source address and the peer refuses.
//
// Hands ownCode (this device's own receive code) to the receiver, sealed under the peer's
// token; returns once the receiver has linked it.
void requestLANLink(const formats::LANPeer& peer, std::string_view ownCode,
                    std::stop_token stop = {},
                    const std::optional<std::string>& bindAddress = std::nullopt);
// Returns once the receiver has confirmed the unlink; it stops right after answering.
void requestLANUnlink(const formats::LANPeer& peer, std::stop_token stop = {},
                      const std::optional<std::string>& bindAddress = std::nullopt);

// The body of the PAIR exchange on a greeted connection.
void sendPairCommand(int socket, std::string_view nonce, std::string_view ownCode,
                     const formats::LANPeer& peer);
// The body of CHECK and UNPAIR: `commandWord` (kCheckWord or kUnpairWord) with its MAC, then a
// reply of `replyWord` (kCheckedWord or kUnpairedWord) with a valid MAC.
void sendAuthenticatedCommand(int socket, std::string_view nonce, const formats::LANPeer& peer,
                              std::string_view commandWord, std::string_view replyWord);

}  // namespace tindrel::lan
