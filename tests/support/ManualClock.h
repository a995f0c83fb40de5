#pragma once

#include <chrono>
#include <mutex>

#include "platform/Clock.h"

namespace tindrel::testing {

// A clock that moves only when the test says so. It may also step forward by a fixed amount
// after every reading, which lets a single-threaded test place each deadline check of a loop at
// a known time. Readings may come from another thread than the one that moves it.
class ManualClock final : public platform::Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;

  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 50))
      : now_(start) {}

  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    const TimePoint reading = now_;
    now_ += stepPerReading_;
    ++readings_;
    return reading;
  }

  void set(TimePoint time) {
    std::lock_guard lock(mutex_);
    now_ = time;
  }
  void advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  void setStepPerReading(Duration step) {
    std::lock_guard lock(mutex_);
    stepPerReading_ = step;
  }
  int readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  mutable std::mutex mutex_;
  mutable TimePoint now_;
  mutable int readings_ = 0;
  Duration stepPerReading_{};
};

}  // namespace tindrel::testing
