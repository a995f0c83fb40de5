#pragma once

#include <chrono>

namespace tindrel::platform {

// Wall-clock time, passed in wherever a deadline is measured so that tests can move time on
// instead of sleeping through it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
};

// The process-wide real clock; it holds no state, so sharing it is safe from any thread.
const Clock& systemClock();

}  // namespace tindrel::platform
