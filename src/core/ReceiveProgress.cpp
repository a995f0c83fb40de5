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
  entry.completedBytes = advancedBytes(candidate, entry.completedBytes, entry.totalBytes);
  apply(index, std::move(entry), phase);
}

void ReceiveProgress::complete(std::size_t index, const std::string& phase,
                               const std::optional<std::filesystem::path>& restored,
                               const std::optional<std::string>& name) {
  auto entry = files_.at(index);
  entry.phase = phase;
  if (name) entry.name = *name;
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

std::string ReceiveProgress::packageName(std::size_t index) {
  return std::string(kPackageNamePrefix) + std::to_string(index + 1);
}

}  // namespace tindrel::core
