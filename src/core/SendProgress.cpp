/*
 * Holds one progress entry per file and passes the callback the whole list with a phase. Both
 * update methods go through apply, which drops changes too small to show, while complete fills an
 * entry to its total. No lock is taken, so calls must not overlap.
 */
#include "core/SendProgress.h"

#include <algorithm>

#include "core/ProgressArithmetic.h"

namespace tindrel::core {

SendProgress::SendProgress(std::vector<formats::TindrelTransferFileProgress> files,
                           ProgressCallback progress)
    : files_(std::move(files)), progress_(std::move(progress)) {}

void SendProgress::publish(std::string_view phase) const {
  if (progress_) progress_(std::string(phase), files_);
}

void SendProgress::update(std::size_t index, std::string_view phase, std::int64_t candidate) {
  apply(index, phase, candidate, std::nullopt);
}

void SendProgress::updateNetwork(std::size_t index, std::string_view phase, std::int64_t candidate,
                                 std::int64_t networkBytes) {
  apply(index, phase, candidate, networkBytes);
}

void SendProgress::apply(std::size_t index, std::string_view phase, std::int64_t candidate,
                         std::optional<std::int64_t> networkBytes) {
  const auto& current = files_.at(index);
  auto entry = current;
  entry.phase = std::string(phase);
  entry.isComplete = false;
  entry.completedBytes = advancedBytes(candidate, current.completedBytes, current.totalBytes);
  if (networkBytes) entry.sentNetworkBytes = networkBytes;
  // The network count rides along: it reaches the list only with a visible change.
  if (current.phase == entry.phase && !current.isComplete &&
      wholePercent(current) == wholePercent(entry)) {
    return;
  }
  // A dropped update is not stored, so small steps are measured against the last stored entry: of
  // 1000 bytes, 105 after 100 is dropped, and 110 is published.
  files_[index] = std::move(entry);
  publish(phase);
}

void SendProgress::complete(std::size_t index, std::string_view phase) {
  auto& entry = files_.at(index);
  if (entry.phase == phase && entry.isComplete) return;
  entry.phase = std::string(phase);
  entry.completedBytes = entry.totalBytes;
  // apply may have dropped the last network count, so it is brought up to its total here.
  if (entry.totalNetworkBytes) entry.sentNetworkBytes = entry.totalNetworkBytes;
  entry.isComplete = true;
  const bool allComplete =
      std::all_of(files_.begin(), files_.end(), [](const auto& file) { return file.isComplete; });
  // While other files are open, the callback hears the finishing phase, though this entry already
  // carries its final one.
  publish(allComplete ? phase : kFinishingFilePhase);
}

std::string SendProgress::preparingSentence(std::size_t index, std::size_t count) {
  return "Preparing file " + std::to_string(index + 1) + " of " + std::to_string(count);
}

}  // namespace tindrel::core
