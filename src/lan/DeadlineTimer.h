#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/Clock.h"

namespace tindrel::lan {

// Runs one action on a thread of its own once a deadline on `clock` has come, so that it runs on
// time whatever its owner's other threads are busy with. The clock may be a test's, which moves
// without telling anyone, so the thread reads it again at least every `recheck`. The thread
// starts with the first deadline; the destructor ends and joins it, so the action must never
// drop the last reference to the timer's owner.
class DeadlineTimer {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // `action` must not throw.
  DeadlineTimer(const platform::Clock& clock, std::chrono::milliseconds recheck,
                std::function<void()> action);
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Runs the action once `at` has come. Of two deadlines the later one stays: the action
  // answers for the state at the end of the longest window it was asked about.
  void schedule(TimePoint at);
  // Forgets the deadline, if any; an action already running finishes.
  void cancel();

 private:
  void run(std::stop_token stop);

  const platform::Clock& clock_;
  const std::chrono::milliseconds recheck_;
  const std::function<void()> action_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<TimePoint> due_;
  std::uint64_t generation_ = 0;  // moves with every change of `due_`, to wake the thread
  std::jthread thread_;           // last: it must end before the fields it reads go
};

}  // namespace tindrel::lan
