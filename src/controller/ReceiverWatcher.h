#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "controller/OperationChannel.h"

namespace tindrel::controller {

// Follows one of a local receiver's event streams on a thread of its own and hands each value,
// and the stream's end, to the model's thread through its mailbox. Destroying the watcher stops
// it and returns at once: the thread may be opening the stream (which lists the spool on disk)
// and the model's thread never waits on the disk, so the thread is not joined but ends by
// itself, owning everything it still touches. From the moment destruction returns nothing more
// is handed over, so a stop the model makes itself never reads as the receiver ending.
class ReceiverWatcher {
 public:
  // `open` runs on the watcher's thread and gives the stream, or none when the receiver no
  // longer serves the code (the watcher then ends without a word). `onValue` and `onEnd` run on
  // the model's thread.
  template <typename Stream, typename Value>
  static std::unique_ptr<ReceiverWatcher> start(std::shared_ptr<ModelMailbox> mailbox,
                                                std::function<std::optional<Stream>()> open,
                                                std::function<void(Value)> onValue,
                                                std::function<void()> onEnd) {
    auto watcher = std::unique_ptr<ReceiverWatcher>(new ReceiverWatcher);
    watcher->delivery_->mailbox = std::move(mailbox);
    std::thread thread([delivery = watcher->delivery_, stop = watcher->stop_.get_token(),
                        open = std::move(open), onValue = std::move(onValue),
                        onEnd = std::move(onEnd)] {
      std::optional<Stream> stream = open();
      if (!stream) return;
      while (auto value = stream->next(stop)) {
        if (!delivery->post([onValue, value = std::move(*value)] { onValue(value); })) return;
      }
      delivery->post([onEnd] { onEnd(); });
    });
    thread.detach();
    return watcher;
  }

  ~ReceiverWatcher() {
    delivery_->close();
    stop_.request_stop();
  }
  ReceiverWatcher(const ReceiverWatcher&) = delete;
  ReceiverWatcher& operator=(const ReceiverWatcher&) = delete;

 private:
  // Shared by the watcher and its thread; closing it under its lock is what makes "nothing after
  // destruction" hold, since a post holds the same lock only while it queues the mail.
  struct Delivery {
    std::mutex mutex;
    std::shared_ptr<ModelMailbox> mailbox;
    bool closed = false;

    bool post(std::function<void()> function) {
      std::lock_guard lock(mutex);
      if (closed) return false;
      mailbox->post(std::move(function));
      return true;
    }
    void close() {
      std::lock_guard lock(mutex);
      closed = true;
    }
  };

  ReceiverWatcher() = default;

  std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  std::stop_source stop_;
};

}  // namespace tindrel::controller
