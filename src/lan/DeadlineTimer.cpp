/*
 * Callers only move the deadline under the mutex and wake the worker thread, which does the
 * waiting and runs the action. The generation counter tells the worker that the deadline it was
 * sleeping on is no longer current.
 */
#include "lan/DeadlineTimer.h"

#include <algorithm>
#include <utility>

namespace tindrel::lan {

DeadlineTimer::DeadlineTimer(const platform::Clock& clock, std::chrono::milliseconds recheck,
                             std::function<void()> action)
    // A recheck of nothing would spin.
    : clock_(clock),
      recheck_(std::max(recheck, std::chrono::milliseconds(1))),
      action_(std::move(action)) {}

DeadlineTimer::~DeadlineTimer() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void DeadlineTimer::schedule(TimePoint at) {
  {
    std::lock_guard lock(mutex_);
    // With 10:05 pending, a call for 10:03 changes nothing, while 10:07 replaces it.
    if (due_ && *due_ >= at) return;
    due_ = at;
    ++generation_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  changed_.notify_all();
}

void DeadlineTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (!due_) return;
    due_.reset();
    ++generation_;
  }
  changed_.notify_all();
}

void DeadlineTimer::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const std::uint64_t seen = generation_;
    const auto changed = [&] { return generation_ != seen; };
    if (!due_) {
      changed_.wait(lock, stop, changed);
      continue;
    }
    const TimePoint now = clock_.now();
    if (now >= *due_) {
      // Cleared before the action runs; clearing it afterwards would wipe a deadline set in the
      // meantime.
      due_.reset();
      ++generation_;
      // Unlocked, so that the action can call schedule or cancel without a deadlock.
      lock.unlock();
      action_();
      lock.lock();
      continue;
    }
    // The cast drops fractions: 0.4 ms left becomes 0, and the added millisecond keeps the loop
    // from spinning until the deadline.
    const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - now) +
                          std::chrono::milliseconds(1);
    changed_.wait_for(lock, stop, std::min(untilDue, recheck_), changed);
  }
}

}  // namespace tindrel::lan
