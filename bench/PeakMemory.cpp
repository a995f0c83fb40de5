/*
 * Resets and reads the process's resident high-water mark through the kernel's procfs files.
 */
#include "PeakMemory.h"

#include <fstream>
#include <string>

namespace tindrel::bench {

void resetPeakResidentMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::int64_t peakResidentMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports kB: 2048 kB returns 2097152.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

}  // namespace tindrel::bench
