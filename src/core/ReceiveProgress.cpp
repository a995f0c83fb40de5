/*
 * Keeps the entries of a receive and decides when the callback sees them. Updates and completions
 * each alter a copy of one entry and hand it to apply, which drops it if nothing visible changed,
 * and otherwise stores it, adjusts completeCount_ and publishes or holds the snapshot.
 * completeCount_ must equal the number of complete entries in files_, since it decides when the
 * last file is done.
 */
#include "core/ReceiveProgress.h"

#include <algorithm>

#include "core/ProgressArithmetic.h"

namespace tindrel::core {
namespace {

bool sameAsShown(const formats::TindrelTransferFileProgress& now,
                 const formats::TindrelTransferFileProgress& next) {
  return now.phase == next.phase && now.name == next.name && now.isComplete == next.isComplete &&
         (next.isComplete || wholePercent(now) == wholePercent(next));
}

}  // namespace

ReceiveProgress::ReceiveProgress(std::vector<formats::TindrelTransferFileProgress> files,
                                 ProgressCallback progress)
    : files_(std::move(files)), progress_(std::move(progress)) {
  completeCount_ = static_cast<std::size_t>(std::count_if(
      files_.begin(), files_.end(), [](const auto& file) { return file.isComplete; }));
}

void ReceiveProgress::publish(const std::string& phase) const {
  if (progress_) progress_(phase, files_);
}

void ReceiveProgress::append(std::vector<formats::TindrelTransferFileProgress> more) {
  for (auto& file : more) {
    if (file.isComplete) ++completeCount_;
    files_.push_back(std::move(file));
  }
}

void ReceiveProgress::flush() {
  if (!heldPhase_) return;
  const std::string phase = std::move(*heldPhase_);
  // Cleared before publishing, so a callback that throws or calls flush again does not cause the
  // same snapshot to go out twice.
  heldPhase_.reset();
  publish(phase);
}

void ReceiveProgress::update(std::size_t index, const std::string& phase, std::int64_t candidate,
                             const std::optional<std::string>& name) {
  auto entry = files_.at(index);
  entry.phase = phase;
  if (name) entry.name = *name;
  // Updating a completed entry reopens it, and apply then takes it off the count.
  entry.isComplete = false;
  entry.completedBytes = advancedBytes(candidate, entry.completedBytes, entry.totalBytes);
  apply(index, std::move(entry), phase);
}

void ReceiveProgress::complete(std::size_t index, const std::string& phase,
                               const std::optional<std::filesystem::path>& restored,
                               const std::optional<std::string>& name) {
  completeEntry(index, phase, restored, name, false);
}

void ReceiveProgress::completeQuietly(std::size_t index, const std::string& phase,
                                      const std::optional<std::filesystem::path>& restored,
                                      const std::optional<std::string>& name) {
  completeEntry(index, phase, restored, name, true);
}

void ReceiveProgress::completeEntry(std::size_t index, const std::string& phase,
                                    const std::optional<std::filesystem::path>& restored,
                                    const std::optional<std::string>& name, bool quietly) {
  auto entry = files_.at(index);
  entry.phase = phase;
  if (name) entry.name = *name;
  if (restored) entry.restoredFile = restored;
  entry.isComplete = true;
  entry.completedBytes = entry.totalBytes;
  // Must be worked out before apply, which changes the count. With 3 files and 2 complete,
  // finishing the third gives 2 + 1 == 3 and the snapshot carries the entry's own phase; an entry
  // already complete adds 0.
  const bool allComplete = completeCount_ + (files_[index].isComplete ? 0 : 1) == files_.size();
  apply(index, std::move(entry), allComplete ? phase : std::string(kFinishingFilePhase), quietly);
}

void ReceiveProgress::apply(std::size_t index, formats::TindrelTransferFileProgress entry,
                            const std::string& snapshotPhase, bool quietly) {
  // A dropped entry is not stored either, so progress is measured from the last shown bytes: with
  // 100 of 1000 shown, 101 is dropped and 100 stays, while 120 is stored and published.
  if (sameAsShown(files_[index], entry)) return;
  if (files_[index].isComplete != entry.isComplete) {
    if (entry.isComplete) {
      ++completeCount_;
    } else {
      --completeCount_;
    }
  }
  files_[index] = std::move(entry);
  if (quietly) {
    heldPhase_ = snapshotPhase;
    return;
  }
  // This snapshot carries the whole list, quiet completions included, so the held one has nothing
  // left to add.
  heldPhase_.reset();
  publish(snapshotPhase);
}

std::string ReceiveProgress::packageName(std::size_t index) {
  return std::string(kPackageNamePrefix) + std::to_string(index + 1);
}

}  // namespace tindrel::core
