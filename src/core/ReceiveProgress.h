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
  static constexpr std::string_view kVerifyingPhase = "Verifying";
  static constexpr std::string_view kRestoredPhase = "Restored";
  static constexpr std::string_view kCouldNotVerifyPhase = "Could not verify";
  // Until the package's header names the file, an entry is known only by its position.
  static constexpr std::string_view kPackageNamePrefix = "Encrypted package ";

  // "Encrypted package 3" for index 2.
  static std::string packageName(std::size_t index);

  ReceiveProgress(std::vector<formats::TindrelTransferFileProgress> files,
                  ProgressCallback progress);

  const std::vector<formats::TindrelTransferFileProgress>& files() const { return files_; }
  void publish(const std::string& phase) const;
  // Adds entries after the last one, as a check that lists one more room learns of its files.
  void append(std::vector<formats::TindrelTransferFileProgress> more);

  // Moves entry `index` to `phase` with `candidate` bytes done (raised to what it has, capped
  // at its total); a new name replaces the shown one.
  void update(std::size_t index, const std::string& phase, std::int64_t candidate,
              const std::optional<std::string>& name = std::nullopt);
  // Completes entry `index` in `phase`, with the file it restored, if any, and a new name.
  void complete(std::size_t index, const std::string& phase,
                const std::optional<std::filesystem::path>& restored = std::nullopt,
                const std::optional<std::string>& name = std::nullopt);
  // As complete, but the snapshot waits for flush() or the next publication: a run of
  // thousands of completions that cost no work (files restored by an earlier check) would
  // otherwise hand the whole list over once per entry.
  void completeQuietly(std::size_t index, const std::string& phase,
                       const std::optional<std::filesystem::path>& restored = std::nullopt,
                       const std::optional<std::string>& name = std::nullopt);
  // Publishes the snapshot that completeQuietly held back, if any.
  void flush();

 private:
  void completeEntry(std::size_t index, const std::string& phase,
                     const std::optional<std::filesystem::path>& restored,
                     const std::optional<std::string>& name, bool quietly);
  void apply(std::size_t index, formats::TindrelTransferFileProgress entry,
             const std::string& snapshotPhase, bool quietly = false);

  std::vector<formats::TindrelTransferFileProgress> files_;
  ProgressCallback progress_;
  std::size_t completeCount_ = 0;
  // The phase of the snapshot completeQuietly held back.
  std::optional<std::string> heldPhase_;
};

}  // namespace tindrel::core
