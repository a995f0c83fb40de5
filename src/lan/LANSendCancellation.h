#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "lan/LANPinPrompt.h"

namespace tindrel::lan {

// Cancels one outgoing exchange from another thread. Registering the socket and cancelling
// exclude each other under one lock, so a cancellation either finds the socket and shuts it
// down (which wakes a blocked connect, send or receive) or makes the later registration fail.
class LANSendCancellation {
 public:
  LANSendCancellation() = default;
  LANSendCancellation(const LANSendCancellation&) = delete;
  LANSendCancellation& operator=(const LANSendCancellation&) = delete;

  // Throws formats::CancellationError when already cancelled; the caller then closes its socket.
  void registerSocket(int socket);
  // Must come before the socket is closed, so a late cancel never shuts down a descriptor
  // that the system has since handed to someone else.
  void unregisterSocket();

  // A prompt attached after cancellation is rejected at once.
  void setPrompt(std::shared_ptr<LANPinPrompt> prompt);

  void cancel();
  bool isCancelled() const;

 private:
  mutable std::mutex mutex_;
  std::optional<int> socket_;
  bool cancelled_ = false;
  std::shared_ptr<LANPinPrompt> prompt_;
};

}  // namespace tindrel::lan
