/*
 * Supplies the real clock behind the Clock interface as one shared instance, built on first use.
 */
#include "platform/Clock.h"

namespace tindrel::platform {

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace tindrel::platform
