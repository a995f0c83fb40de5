// The one operation at a time: its start, its progress hand-off from the worker threads, its end
// and the wireless work deferred behind it.
#include <QMetaObject>
#include <QPointer>
#include <QUuid>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "controller/MacTransfer.h"
#include "controller/UserText.h"

namespace tindrel::controller {

// Carries one accepted operation from start to end: startOperation stores it in running_ and
// queues it, runOperation awaits its work, concludeOperation shows the outcome and endOperation
// clears the slot. The operation's channel links the work to the model, and a publication from a
// channel other than the running one is dropped. Stopping is cooperative: the request goes to the
// channel, and the operation ends when its work does. Wireless work that had to wait gets its turn
// once running_ is empty.
void MacTransfer::startOperation(const QString& progressText,
                                 std::optional<MacActiveTransfer> active, bool holdBack,
                                 bool keepNotice, OperationWork work) {
  // A start during another operation is dropped without a notice; nothing is queued for later.
  if (running_) return;
  auto operation = std::make_shared<RunningOperation>();
  operation->channel = std::make_shared<OperationChannel>(mailbox_, QUuid::createUuid());
  operation->channel->onSnapshot = [this](const std::shared_ptr<OperationChannel>& channel) {
    publishSnapshot(channel);
  };
  operation->channel->onText = [this](const std::shared_ptr<OperationChannel>& channel) {
    publishText(channel);
  };
  if (active) active->outcome.reset();
  operation->active = active;
  operation->holdBack = holdBack;
  operation->work = std::move(work);
  // Set before the signal, so a slot that tries to start another operation is refused.
  running_ = operation;
  emit busyChanged();

  if (!keepNotice) setNotice(std::nullopt);
  setProgress(progressText);
  if (active) {
    setTransferProgress(nullptr);
    // A held-back transfer stays hidden until publishSnapshot gets a snapshot that names files.
    setActiveTransfer(holdBack ? std::nullopt : active);
  }
  setStopping(false);
  // Started from the event loop, so the caller finishes its own step first, as with any task.
  QMetaObject::invokeMethod(
      this, [this, operation] { runOperation(operation); }, Qt::QueuedConnection);
}

QCoro::Task<void> MacTransfer::runOperation(std::shared_ptr<RunningOperation> operation) {
  QPointer<MacTransfer> self(this);
  std::exception_ptr failure;
  try {
    QCoro::Task<void> work = operation->work(OperationContext(operation->channel));
    co_await std::move(work);
  } catch (...) {
    // Kept for later because a coroutine cannot await inside a catch handler, and the step after a
    // failure has to be awaited.
    failure = std::current_exception();
  }
  // The model may have gone during the wait, so self is tested before any member is read.
  if (!self || running_ != operation) co_return;
  const bool failureShown = concludeOperation(operation, failure);
  if (failureShown && operation->channel->afterFailureShown) {
    // Still running meanwhile, so no operation can start that would read what this step puts
    // to rest.
    try {
      QCoro::Task<void> step = operation->channel->afterFailureShown();
      co_await std::move(step);
    } catch (...) {
    }
    if (!self || running_ != operation) co_return;
  }
  endOperation(operation);
}

// Returns true only for a real failure. Work that throws after a stop request gives stopped and
// false; work that returns normally counts as finished even if a stop was requested.
bool MacTransfer::concludeOperation(const std::shared_ptr<RunningOperation>& operation,
                                    const std::exception_ptr& failure) {
  MacActiveTransfer::Outcome outcome = MacActiveTransfer::Outcome::finished;
  bool failureShown = false;
  if (failure) {
    // A stop counts however the work ended up throwing.
    if (operation->channel->stopRequested() || isCancellation(failure)) {
      setNotice(Notice{kStoppedText, false});
      outcome = MacActiveTransfer::Outcome::stopped;
    } else {
      setNotice(Notice{userText(failure), true});
      outcome = MacActiveTransfer::Outcome::failed;
      failureShown = true;
    }
  }
  if (operation->active) {
    const auto snapshot = operation->channel->latestSnapshot();
    // Without a file to show, a held-back operation leaves no transfer behind, even if it failed;
    // the notice alone tells of it.
    const bool heldBackWithoutFiles = operation->holdBack && (!snapshot || snapshot->files.empty());
    if (!heldBackWithoutFiles) {
      MacActiveTransfer transfer = *operation->active;
      transfer.outcome = outcome;
      setActiveTransfer(std::move(transfer));
      setTransferProgress(snapshot);
    }
  }
  return failureShown;
}

void MacTransfer::endOperation(const std::shared_ptr<RunningOperation>& operation) {
  releaseOffGuiThread(operation->channel->close());
  // Must come before runPendingWirelessWork, which returns at once while running_ is set.
  running_.reset();
  emit busyChanged();
  setProgress(std::nullopt);
  setStopping(false);
  // Last, so the resets above cannot wipe the progress text of an operation started here.
  runPendingWirelessWork();
}

void MacTransfer::publishText(const std::shared_ptr<OperationChannel>& channel) {
  const std::optional<QString> text = channel->takeQueuedText();
  if (!running_ || running_->channel != channel || stopping_ || !text) return;
  setProgress(*text);
}

void MacTransfer::publishSnapshot(const std::shared_ptr<OperationChannel>& channel) {
  // The newest stored snapshot, which may be newer than the one that queued this publication.
  SharedTransferProgress snapshot = channel->takeQueuedSnapshot();
  if (!running_ || running_->channel != channel) return;
  if (stopping_) return;
  const auto& active = running_->active;
  if (!active || !snapshot) return;
  if (running_->holdBack && snapshot->files.empty()) return;
  // Sets the transfer only when another one, or none, is shown; later snapshots of the same id
  // change just the progress.
  if (!activeTransfer_ || activeTransfer_->id != active->id) setActiveTransfer(*active);
  setTransferProgress(std::move(snapshot));
}

void MacTransfer::stopOperation() {
  if (!running_ || stopping_) return;
  // Raised before the request, so updates arriving from then on are dropped by both publish
  // methods.
  setStopping(true);
  running_->channel->requestStop();
}

void MacTransfer::runPendingWirelessWork() {
  if (running_) return;
  if (pendingWirelessCheck_) {
    // Cleared before the call, or the end of each operation would ask for the check again. A
    // pending renewal keeps its own flag and waits for a later call.
    pendingWirelessCheck_ = false;
    checkForFiles(true);
    return;
  }
  if (renewWirelessCode_ && !wirelessRestoreFailed_) {
    renewWirelessCode_ = false;
    setWirelessReceiveEnabled(false);
    setWirelessReceive(true, true, false);
  }
}

void MacTransfer::deliverMail() { mailbox_->deliver(); }

void MacTransfer::finishTransfer() {
  if (running_) return;
  setActiveTransfer(std::nullopt);
  setTransferProgress(nullptr);
}

}  // namespace tindrel::controller
