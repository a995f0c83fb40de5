#include "controller/OperationChannel.h"

#include <QMetaObject>
#include <cstddef>

#include "controller/EngineWorkers.h"

namespace tindrel::controller {

void ModelMailbox::post(std::function<void()> function) {
  std::lock_guard lock(mutex_);
  if (!target_) return;
  queue_.push_back(std::move(function));
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(target_, "deliverMail", Qt::QueuedConnection);
}

void ModelMailbox::deliver() {
  std::vector<std::function<void()>> mail;
  {
    std::lock_guard lock(mutex_);
    mail.swap(queue_);
    scheduled_ = false;
  }
  for (const auto& function : mail) function();
}

void ModelMailbox::close() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
  queue_.clear();
}

void releaseOffGuiThread(SharedTransferProgress snapshot) {
  constexpr std::size_t kLargeSnapshotFiles = 1000;
  if (!snapshot || snapshot->files.size() < kLargeSnapshotFiles) return;
  queryPool().start([snapshot = std::move(snapshot)]() mutable { snapshot.reset(); });
}

OperationChannel::OperationChannel(std::shared_ptr<ModelMailbox> mailbox, QUuid id)
    : mailbox_(std::move(mailbox)), id_(id) {}

void OperationChannel::postProgressText(QString text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || stopping_) return;
    text_ = std::move(text);
    if (textQueued_) return;
    textQueued_ = true;
  }
  // Posted outside our lock: the mailbox takes its own, and the GUI thread takes ours.
  mailbox_->post([self = shared_from_this()] {
    if (self->onText) self->onText(self);
  });
}

void OperationChannel::postTransferProgress(formats::TindrelTransferProgress snapshot) {
  // Whichever owner lets go of a snapshot last (the model, the port, or a copy the views' script
  // heap holds, whose collector runs on the GUI thread), one of half a million entries is freed
  // on a worker rather than where that owner runs.
  SharedTransferProgress shared(new formats::TindrelTransferProgress(std::move(snapshot)),
                                [](const formats::TindrelTransferProgress* gone) {
                                  releaseOnWorker(SharedTransferProgress(gone));
                                });
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Kept even while stopping: the stopped transfer shows the last progress reported. The one
    // it replaces goes when `shared` does, after the lock.
    snapshot_.swap(shared);
    if (stopping_ || snapshotQueued_) return;
    snapshotQueued_ = true;
  }
  mailbox_->post([self = shared_from_this()] {
    if (self->onSnapshot) self->onSnapshot(self);
  });
}

void OperationChannel::requestStop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.request_stop();
}

SharedTransferProgress OperationChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return std::move(snapshot_);
}

SharedTransferProgress OperationChannel::latestSnapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

SharedTransferProgress OperationChannel::takeQueuedSnapshot() {
  std::lock_guard lock(mutex_);
  snapshotQueued_ = false;
  return snapshot_;
}

std::optional<QString> OperationChannel::takeQueuedText() {
  std::lock_guard lock(mutex_);
  textQueued_ = false;
  return text_;
}

core::ProgressCallback OperationContext::progressCallback() const {
  return [channel = channel_](const std::string& phase,
                              const std::vector<formats::TindrelTransferFileProgress>& files) {
    channel->postTransferProgress(formats::TindrelTransferProgress{phase, files});
  };
}

core::StatusCallback OperationContext::statusCallback() const {
  return [channel = channel_](const std::string& sentence) {
    channel->postProgressText(QString::fromStdString(sentence));
  };
}

}  // namespace tindrel::controller
