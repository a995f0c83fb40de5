/*
 * Builds the starting entries of a transfer and folds per-file counts into one bar value.
 * queuedList fills entries by position; overallFraction reads only the byte counts and the
 * completion flag of each. That flag, not the byte counts, decides when a file or the whole
 * transfer reaches 1.
 */
#include "formats/TransferProgress.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tindrel::formats {
namespace {

constexpr double kOpenFractionCap = 0.999;

double fileFraction(const TindrelTransferFileProgress& file) {
  if (file.isComplete) return 1;
  if (file.totalBytes <= 0) return 0;
  const double ratio =
      static_cast<double>(file.completedBytes) / static_cast<double>(file.totalBytes);
  // The lower bound keeps a bogus negative count from pulling the bar below empty.
  return std::clamp(ratio, 0.0, kOpenFractionCap);
}

}  // namespace

std::vector<TindrelTransferFileProgress> TindrelTransferFileProgress::queuedList(
    const std::vector<QueuedItem>& items,
    const std::optional<std::vector<std::int64_t>>& networkSizes) {
  if (networkSizes && networkSizes->size() != items.size()) {
    throw std::invalid_argument("queuedList needs one network size per item");
  }
  std::vector<TindrelTransferFileProgress> list;
  list.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    TindrelTransferFileProgress entry;
    entry.id = static_cast<int>(i);
    entry.name = items[i].name;
    entry.phase = kQueuedPhase;
    entry.totalBytes = items[i].size;
    if (networkSizes) {
      entry.sentNetworkBytes = 0;
      entry.totalNetworkBytes = (*networkSizes)[i];
    }
    list.push_back(std::move(entry));
  }
  return list;
}

double TindrelTransferProgress::overallFraction(
    const std::vector<TindrelTransferFileProgress>& files) {
  if (files.empty()) return 0;
  double weightSum = 0;
  double weightedSum = 0;
  bool allComplete = true;
  for (const auto& file : files) {
    // With 300 units complete and another 100 half done, the sums give 300 + 50 over 400, or
    // 0.875. The minimum weight of 1 also keeps the divisor above zero.
    const double weight = static_cast<double>(std::max<std::int64_t>(file.totalBytes, 1));
    weightSum += weight;
    weightedSum += fileFraction(file) * weight;
    allComplete = allComplete && file.isComplete;
  }
  if (allComplete) return 1;
  // A finished file of 1,000,000 bytes beside an empty open one gives 1000000 / 1000001, which the
  // cap brings down to 0.999.
  return std::min(weightedSum / weightSum, kOpenFractionCap);
}

}  // namespace tindrel::formats
