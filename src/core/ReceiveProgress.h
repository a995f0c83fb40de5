#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/TransferCallbacks.h"
#include "formats/TransferProgress.h"

namespace tindrel::core {

// The per-file list of a receive and the rule by which its entries change: an entry never moves
// backwards or past its total, and a change is published only when an entry's phase, name,
// completion or whole percent changes, so a large file produces about a hundred snapshots.
class ReceiveProgress {
 public:
  static constexpr std::string_view kFinishingFilePhase = "Finishing file";

  ReceiveProgress(std::vector<formats::TindrelTransferFileProgress> files,
                  ProgressCallback progress);

  const std::vector<formats::TindrelTransferFileProgress>& files() const { return files_; }
  void publish(const std::string& phase) const;

  // Moves entry `index` to `phase` with `candidate` bytes done (raised to what it has, capped
  // at its total); a new name replaces the shown one.
  void update(std::size_t index, const std::string& phase, std::int64_t candidate,
              const std::optional<std::string>& name = std::nullopt);
  // Completes entry `index` in `phase`, with the file it restored, if any.
  void complete(std::size_t index, const std::string& phase,
                const std::optional<std::filesystem::path>& restored = std::nullopt);

 private:
  void apply(std::size_t index, formats::TindrelTransferFileProgress entry,
             const std::string& snapshotPhase);

  std::vector<formats::TindrelTransferFileProgress> files_;
  ProgressCallback progress_;
};

}  // namespace tindrel::core
