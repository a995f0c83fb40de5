#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tindrel::lan {

// A one-way channel that keeps only the newest undelivered value: a slow watcher sees the
// latest state, never a backlog. The producer yields and finishes; the consumer pulls.
template <typename T>
class LatestValueChannel {
 public:
  void yield(T value) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      pending_ = std::move(value);
    }
    changed_.notify_all();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  // The next value; nothing once the channel is finished and drained, or when `stop` is
  // requested while waiting.
  std::optional<T> next(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return pending_.has_value() || finished_; });
    if (!pending_) return std::nullopt;
    std::optional<T> value = std::move(pending_);
    pending_.reset();
    return value;
  }

  // Like next(), but gives up after `timeout`.
  template <typename Rep, typename Period>
  std::optional<T> nextWithin(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return pending_.has_value() || finished_; });
    if (!pending_) return std::nullopt;
    std::optional<T> value = std::move(pending_);
    pending_.reset();
    return value;
  }

  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_ && !pending_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<T> pending_;
  bool finished_ = false;
};

// The consumer's end of a channel. Dropping it tells the producer (through `onTermination`)
// to forget the channel.
template <typename T>
class LatestValueStream {
 public:
  LatestValueStream(std::shared_ptr<LatestValueChannel<T>> channel,
                    std::function<void()> onTermination)
      : channel_(std::move(channel)), onTermination_(std::move(onTermination)) {}
  ~LatestValueStream() {
    if (onTermination_) onTermination_();
  }
  LatestValueStream(LatestValueStream&& other) noexcept
      : channel_(std::move(other.channel_)),
        onTermination_(std::exchange(other.onTermination_, {})) {}
  LatestValueStream& operator=(LatestValueStream&&) = delete;
  LatestValueStream(const LatestValueStream&) = delete;
  LatestValueStream& operator=(const LatestValueStream&) = delete;

  std::optional<T> next(std::stop_token stop = {}) { return channel_->next(stop); }
  template <typename Rep, typename Period>
  std::optional<T> nextWithin(std::chrono::duration<Rep, Period> timeout) {
    return channel_->nextWithin(timeout);
  }
  bool isFinished() const { return channel_->isFinished(); }

 private:
  std::shared_ptr<LatestValueChannel<T>> channel_;
  std::function<void()> onTermination_;
};

}  // namespace tindrel::lan
