#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/TransferCallbacks.h"
#include "formats/TransferProgress.h"

namespace tindrel::controller {

// Delivers functions to one QObject's thread while that object lives. The functions wait in a
// queue under the mailbox's own lock, and the object is only told by name that mail is waiting
// (its Q_INVOKABLE deliverMail, which calls deliver()). So every hand-off between a worker and
// the GUI thread passes through this lock, where ThreadSanitizer sees it, rather than through
// Qt's event queue alone. The object closes the mailbox first thing in its destructor; posting
// holds the same lock, so a post never races the object's destruction.
class ModelMailbox {
 public:
  explicit ModelMailbox(QObject* target) : target_(target) {}
  void post(std::function<void()> function);
  // On the target's thread: runs what waits, in the order it was posted.
  void deliver();
  void close();

 private:
  std::mutex mutex_;
  QObject* target_;
  std::vector<std::function<void()>> queue_;
  bool scheduled_ = false;
};

// A progress snapshot as the GUI thread holds it: made once on the worker that reported it and
// shared from then on, so a list of half a million files is never copied on the GUI thread.
using SharedTransferProgress = std::shared_ptr<const formats::TindrelTransferProgress>;

// Lets go of a snapshot on a worker when it is large: freeing the entries of a long listing
// would hold the GUI thread for tens of milliseconds if it held the last reference.
void releaseOffGuiThread(SharedTransferProgress snapshot);

// What one running operation shares with the threads that report its progress: its identity,
// its stop request and the newest progress, handed over coalesced. However fast a worker
// reports, at most one publication of each kind waits in the GUI thread's queue, and it
// publishes the newest value stored when it runs.
class OperationChannel : public std::enable_shared_from_this<OperationChannel> {
 public:
  OperationChannel(std::shared_ptr<ModelMailbox> mailbox, QUuid id);

  const QUuid& id() const { return id_; }
  std::stop_token stopToken() const { return stop_.get_token(); }

  // Callable from any thread; never blocks for longer than a store under a lock.
  void postProgressText(QString text);
  void postTransferProgress(formats::TindrelTransferProgress snapshot);

  // GUI thread, by the model.
  void requestStop();
  bool stopRequested() const { return stop_.stop_requested(); }
  // Refuses further posts once the operation ended; those already queued are dropped by the
  // model's own checks. Hands back the snapshot it held, for the caller to let go.
  [[nodiscard]] SharedTransferProgress close();
  // The newest snapshot; none before the first.
  SharedTransferProgress latestSnapshot() const;
  // For the queued publications: clear the queued mark and read the newest value.
  SharedTransferProgress takeQueuedSnapshot();
  std::optional<QString> takeQueuedText();

  // Set by the model before the first post: what a queued publication calls on the GUI thread.
  std::function<void(const std::shared_ptr<OperationChannel>&)> onSnapshot;
  std::function<void(const std::shared_ptr<OperationChannel>&)> onText;

  // GUI thread only: set by a work that ends with a failure whose text the user must have read
  // before something is put to rest. The model runs it once it has shown that failure's text
  // as the notice (never after a stop, which shows "Transfer stopped." instead), and starts no
  // other operation until it has finished. It must not throw.
  std::function<QCoro::Task<void>()> afterFailureShown;

 private:
  const std::shared_ptr<ModelMailbox> mailbox_;
  const QUuid id_;
  std::stop_source stop_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  bool stopping_ = false;
  SharedTransferProgress snapshot_;
  bool snapshotQueued_ = false;
  std::optional<QString> text_;
  bool textQueued_ = false;
};

// The two callbacks a work hands to the engine, and its stop token. Copyable; safe to use from
// any thread.
class OperationContext {
 public:
  explicit OperationContext(std::shared_ptr<OperationChannel> channel)
      : channel_(std::move(channel)) {}

  void postProgressText(QString text) const { channel_->postProgressText(std::move(text)); }
  void postTransferProgress(formats::TindrelTransferProgress snapshot) const {
    channel_->postTransferProgress(std::move(snapshot));
  }
  std::stop_token stopToken() const { return channel_->stopToken(); }
  // GUI thread only: see OperationChannel::afterFailureShown.
  void afterFailureShown(std::function<QCoro::Task<void>()> step) const {
    channel_->afterFailureShown = std::move(step);
  }

  // The same callbacks in the engine's shapes.
  core::ProgressCallback progressCallback() const;
  core::StatusCallback statusCallback() const;

 private:
  std::shared_ptr<OperationChannel> channel_;
};

}  // namespace tindrel::controller
