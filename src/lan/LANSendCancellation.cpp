/*
 * One mutex covers the cancelled flag, socket and prompt, so whichever of a cancel and a
 * registration comes second sees the other's effect and acts on it.
 */
#include "lan/LANSendCancellation.h"

#include <sys/socket.h>

#include <utility>

#include "formats/Cancellation.h"

namespace tindrel::lan {

void LANSendCancellation::registerSocket(int socket) {
  std::lock_guard lock(mutex_);
  if (cancelled_) throw formats::CancellationError();
  socket_ = socket;
}

void LANSendCancellation::unregisterSocket() {
  std::lock_guard lock(mutex_);
  socket_.reset();
}

void LANSendCancellation::setPrompt(std::shared_ptr<LANPinPrompt> prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = std::move(prompt);
  // A null prompt only detaches the previous one.
  if (prompt_ && cancelled_) prompt_->reject();
}

void LANSendCancellation::cancel() {
  // Held through the shutdown, so unregisterSocket, and the close after it, cannot slip in
  // between.
  std::lock_guard lock(mutex_);
  // Never cleared, so a cancelled object cannot serve another exchange.
  cancelled_ = true;
  if (prompt_) prompt_->reject();
  // Shut down, not closed: the exchange still owns the descriptor and closes it itself.
  if (socket_) ::shutdown(*socket_, SHUT_RDWR);
}

bool LANSendCancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace tindrel::lan
