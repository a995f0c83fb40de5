#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "controller/OperationChannel.h"

namespace tindrel::controller {

// Follows one of a local receiver's event streams on a thread of its own and hands each value,
// and the stream's end, to the model's thread through its mailbox. Destroying the watcher stops
// it: the thread wakes from its wait at once and nothing more is handed over, so a stop the
// model makes itself never reads as the receiver ending.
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
    watcher->thread_ = std::jthread([mailbox = std::move(mailbox), open = std::move(open),
                                     onValue = std::move(onValue),
                                     onEnd = std::move(onEnd)](std::stop_token stop) {
      std::optional<Stream> stream = open();
      if (!stream) return;
      while (auto value = stream->next(stop)) {
        if (stop.stop_requested()) return;
        mailbox->post([onValue, value = std::move(*value)] { onValue(value); });
      }
      if (stop.stop_requested()) return;
      mailbox->post([onEnd] { onEnd(); });
    });
    return watcher;
  }

  ~ReceiverWatcher() = default;

 private:
  ReceiverWatcher() = default;
  // Joined on destruction, after its stop was requested.
  std::jthread thread_;
};

}  // namespace tindrel::controller
