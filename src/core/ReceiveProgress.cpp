#include "core/ReceiveProgress.h"

#include <algorithm>

namespace tindrel::core {
namespace {

int wholePercent(const formats::TindrelTransferFileProgress& entry) {
  if (entry.totalBytes < 1) return 0;
  const double fraction = std::min(
      static_cast<double>(entry.completedBytes) / static_cast<double>(entry.totalBytes), 0.999);
  return static_cast<int>(100.0 * fraction);
}

bool sameAsShown(const formats::TindrelTransferFileProgress& now,
                 const formats::TindrelTransferFileProgress& next) {
  return now.phase == next.phase && now.name == next.name && now.isComplete == next.isComplete &&
         (next.isComplete || wholePercent(now) == wholePercent(next));
}

}  // namespace

ReceiveProgress::ReceiveProgress(std::vector<formats::TindrelTransferFileProgress> files,
                                 ProgressCallback progress)
    : files_(std::move(files)), progress_(std::move(progress)) {}

void ReceiveProgress::publish(const std::string& phase) const {
  if (progress_) progress_(phase, files_);
}

void ReceiveProgress::update(std::size_t index, const std::string& phase, std::int64_t candidate,
                             const std::optional<std::string>& name) {
  auto entry = files_.at(index);
  entry.phase = phase;
  if (name) entry.name = *name;
  entry.isComplete = false;
  entry.completedBytes = std::min(std::max(candidate, entry.completedBytes),
                                  std::max<std::int64_t>(entry.totalBytes, 0));
  apply(index, std::move(entry), phase);
}

void ReceiveProgress::complete(std::size_t index, const std::string& phase,
                               const std::optional<std::filesystem::path>& restored) {
  auto entry = files_.at(index);
  entry.phase = phase;
  if (restored) entry.restoredFile = restored;
  entry.isComplete = true;
  entry.completedBytes = entry.totalBytes;
  const bool allComplete = std::all_of(files_.begin(), files_.end(), [&](const auto& file) {
    return file.id == entry.id || file.isComplete;
  });
  apply(index, std::move(entry), allComplete ? phase : std::string(kFinishingFilePhase));
}

void ReceiveProgress::apply(std::size_t index, formats::TindrelTransferFileProgress entry,
                            const std::string& snapshotPhase) {
  if (sameAsShown(files_[index], entry)) return;
  files_[index] = std::move(entry);
  publish(snapshotPhase);
}

}  // namespace tindrel::core
