#pragma once

#include <cstdint>

namespace tindrel::bench {

// The process's peak resident memory can be reset on Linux, so one benchmark run can report
// the high-water mark of its own work rather than of everything before it.
void resetPeakResidentMemory();
std::int64_t peakResidentMemoryBytes();

}  // namespace tindrel::bench
