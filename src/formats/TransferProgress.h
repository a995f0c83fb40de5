#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel::formats {

// The phase of a file that a transfer has not started on yet.
inline constexpr std::string_view kQueuedPhase = "Queued";

// A file a send starts with: its display name and size in bytes.
struct QueuedItem {
  std::string name;
  std::int64_t size = 0;
};

// The progress of one file of a transfer. An update replaces the entry at the same position;
// only the two network counts are changed in place.
struct TindrelTransferFileProgress {
  int id = 0;  // the file's position in the transfer, and the identity of its row
  std::string name;
  std::string phase;
  // In whatever units the filling step counts (a send counts sealing and network together),
  // so only the ratio to `totalBytes` means anything.
  std::int64_t completedBytes = 0;
  std::int64_t totalBytes = 0;
  bool isComplete = false;
  std::optional<std::filesystem::path> restoredFile;
  std::optional<std::int64_t> sentNetworkBytes;
  std::optional<std::int64_t> totalNetworkBytes;

  // One "Queued" entry per item, in order, with ids from 0. With `networkSizes`, each entry
  // also starts its network counts at 0 of the matching size; a list whose length differs
  // from `items` is a caller's mistake and throws std::invalid_argument rather than pairing
  // sizes with the wrong files.
  static std::vector<TindrelTransferFileProgress> queuedList(
      const std::vector<QueuedItem>& items,
      const std::optional<std::vector<std::int64_t>>& networkSizes = std::nullopt);

  friend bool operator==(const TindrelTransferFileProgress&,
                         const TindrelTransferFileProgress&) = default;
};

// One snapshot of a transfer, copied from the engine to the controller.
struct TindrelTransferProgress {
  std::string phase;
  std::vector<TindrelTransferFileProgress> files;

  double overallFraction() const { return overallFraction(files); }

  // From 0 to 1, weighting each file by its size (at least 1, so empty files count). Exactly
  // 1 only when every file is marked complete, and at most 0.999 otherwise, so the bar never
  // shows a finished transfer that is still open, whatever the byte counts say.
  static double overallFraction(const std::vector<TindrelTransferFileProgress>& files);

  friend bool operator==(const TindrelTransferProgress&, const TindrelTransferProgress&) = default;
};

}  // namespace tindrel::formats
