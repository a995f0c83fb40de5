#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "formats/PairCode.h"
#include "lan/LANSendCancellation.h"
#include "platform/Clock.h"

namespace tindrel::lan {

// A client connection to a local receiver whose greeting has been read and checked. The socket
// is closed (after leaving the cancellation handle) when the object goes away, whatever the
// exchange's outcome.
class LANConnection {
 public:
  // Fails with formats::CancellationError when `stop` is already requested or the handle is
  // already cancelled (no connection is attempted then); LANError::invalid for an address that
  // is not dotted IPv4 or a malformed greeting; LANError::connection for everything else.
  LANConnection(const formats::LANPeer& peer, int connectTimeoutMs, int socketTimeoutSeconds,
                const std::stop_token& stop, LANSendCancellation* cancellation,
                const std::optional<std::string>& bindAddress, const platform::Clock& clock);
  ~LANConnection();
  LANConnection(const LANConnection&) = delete;
  LANConnection& operator=(const LANConnection&) = delete;

  int socket() const noexcept { return socket_; }
  // The receiver's 32 lowercase hex digits for this connection; every MAC covers it.
  const std::string& nonce() const noexcept { return nonce_; }

 private:
  void connectTo(const formats::LANPeer& peer, int connectTimeoutMs, int socketTimeoutSeconds,
                 const std::optional<std::string>& bindAddress, const platform::Clock& clock);
  void release() noexcept;

  int socket_ = -1;
  LANSendCancellation* cancellation_ = nullptr;
  std::string nonce_;
};

// Opens a connection to `peer`, checks its greeting and returns body(socket, nonce). Errors of
// every step, the body's included, reach the caller unchanged; the socket never outlives the
// call.
template <class Body>
auto withLANConnection(const formats::LANPeer& peer, int connectTimeoutMs, int socketTimeoutSeconds,
                       const std::stop_token& stop, LANSendCancellation* cancellation,
                       const std::optional<std::string>& bindAddress, Body&& body,
                       const platform::Clock& clock = platform::systemClock()) {
  LANConnection connection(peer, connectTimeoutMs, socketTimeoutSeconds, stop, cancellation,
                           bindAddress, clock);
  return std::invoke(std::forward<Body>(body), connection.socket(),
                     std::as_const(connection.nonce()));
}

}  // namespace tindrel::lan
