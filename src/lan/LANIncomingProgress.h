#pragma once

#include <cstdint>
#include <string>

namespace tindrel::lan {

// A package arriving at the local receiver, as the views watch it.
struct LANIncomingProgress {
  std::string packageID;  // the 32 hex digits of the SEND line
  std::int64_t bytes = 0;
  std::int64_t total = 0;  // the size the SEND line announced
  bool interrupted = false;

  friend bool operator==(const LANIncomingProgress&, const LANIncomingProgress&) = default;
};

}  // namespace tindrel::lan
