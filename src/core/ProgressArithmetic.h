#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "formats/TransferProgress.h"

namespace tindrel::core {

// The percent an entry shows: whole, and never 100 before the entry is complete.
inline int wholePercent(const formats::TindrelTransferFileProgress& entry) {
  if (entry.totalBytes < 1) return 0;
  const double fraction = std::min(
      static_cast<double>(entry.completedBytes) / static_cast<double>(entry.totalBytes), 0.999);
  return static_cast<int>(100.0 * fraction);
}

// A progress candidate as an entry takes it: never backwards, never past the total.
inline std::int64_t advancedBytes(std::int64_t candidate, std::int64_t current,
                                  std::int64_t total) {
  return std::min(std::max(candidate, current), std::max<std::int64_t>(total, 0));
}

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return (b > 0 && a > kMax - b) ? kMax : a + b;
}

}  // namespace tindrel::core
