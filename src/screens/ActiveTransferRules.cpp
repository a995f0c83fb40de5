/*
 * Turns a transfer's outcome, per-file progress and clock readings into the texts and figures that
 * describe it. The functions keep no shared state; the current time and whether a restored file
 * exists are passed in. A fraction from fileFraction fits what percentText expects, and
 * transferTotals fills a Totals whose text methods format through byteCountText and durationText.
 */
#include "screens/ActiveTransferRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tindrel::screens {

using controller::MacDirection;
using controller::MacMethod;

// No outcome selects the wording for work still under way. A finished receive reads the same for
// every method.
std::string phaseTitle(std::optional<Outcome> outcome, MacMethod method, MacDirection direction) {
  const bool cable = method == MacMethod::cable;
  const bool send = direction == MacDirection::send;
  if (!outcome) {
    if (cable) return send ? "Preparing cable packages" : "Opening cable packages";
    return send ? "Sending files" : "Receiving files";
  }
  switch (*outcome) {
    case Outcome::finished:
      if (!send) return "Files received";
      return cable ? "Ready for the file manager" : "Files sent";
    case Outcome::stopped: return "Transfer stopped";
    case Outcome::failed: return "Transfer interrupted";
  }
  return {};
}

// Completion is tested before the size, so a complete empty file gives 1 while an incomplete one
// gives 0 without dividing by zero. An entry with 1000 of 1000 bytes but not marked complete gives
// 0.999, which percentText shows as 99%.
double fileFraction(const TindrelTransferFileProgress* entry) {
  if (!entry) return 0;
  if (entry->isComplete) return 1;
  if (entry->totalBytes < 1) return 0;
  return std::min(static_cast<double>(entry->completedBytes) /
                      static_cast<double>(entry->totalBytes),
                  0.999);
}

std::string percentText(double fraction) {
  // Written as a negation so that NaN also reads 0%.
  if (!(fraction > 0)) return "0%";
  if (fraction >= 1) return "100%";
  // 0.29 * 100 is 28.999999999999996 in binary; a tolerance far below a hundredth of a percent
  // keeps such products on the whole number they mean.
  const double percent = std::floor(fraction * 100.0 + 1e-9);
  // The tolerance can lift a fraction just under 1 to 100, as with 0.999999999999, so the cap is
  // still needed.
  return std::to_string(std::min(static_cast<int>(percent), 99)) + "%";
}

std::string byteCountText(double bytes) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  // NaN is replaced first because clamp would let it through.
  bytes = std::clamp(std::isnan(bytes) ? 0.0 : bytes, 0.0, kMax);
  if (bytes == 0) return "Zero KB";
  if (bytes < 1000) return std::to_string(static_cast<std::int64_t>(bytes)) + " bytes";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
  double value = bytes / 1000;
  std::size_t unit = 0;
  // The limit is 999.5 rather than 1000 because rounding would otherwise print "1000 KB": 999,600
  // bytes becomes 0.9996 MB and reads "1.0 MB".
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.*f %s", kDecimals[unit], value, kUnits[unit]);
  return text;
}

// 3725 seconds gives "1 hr, 2 min", while 10805 gives "3 hr" because the zero minutes end the
// text. Negative durations count as 0.
std::string durationText(std::chrono::seconds duration) {
  const auto total = std::max<std::int64_t>(duration.count(), 0);
  const std::int64_t values[] = {total / 3600, (total % 3600) / 60, total % 60};
  static constexpr const char* kNames[] = {"hr", "min", "sec"};
  std::string text;
  int shown = 0;
  for (int i = 0; i < 3 && shown < 2; ++i) {
    if (values[i] == 0) {
      if (shown > 0) break;  // two units must be adjacent ones
      continue;
    }
    if (!text.empty()) text += ", ";
    text += std::to_string(values[i]) + " " + kNames[i];
    ++shown;
  }
  return text.empty() ? "0 sec" : text;
}

std::string Totals::text() const {
  return byteCountText(processed) + " processed · " + byteCountText(remaining) + " remaining";
}

std::string Totals::timeLeftText() const {
  if (!timeLeft) return {};
  return "About " + durationText(*timeLeft) + " left";
}

Totals transferTotals(const std::vector<TindrelTransferFileProgress>& entries, bool running,
                      std::chrono::system_clock::time_point started,
                      std::chrono::system_clock::time_point now) {
  double total = 0;
  double done = 0;
  for (const auto& entry : entries) {
    total += static_cast<double>(entry.totalBytes);
    done += static_cast<double>(entry.completedBytes);
  }
  Totals totals;
  // Capped so that remaining cannot go negative when more bytes are reported done than the total.
  totals.processed = std::min(done, total);
  totals.remaining = total - totals.processed;
  const double elapsed = std::chrono::duration<double>(now - started).count();
  // Assumes the average rate since the start continues: 30 MB done in 60 seconds with 90 MB
  // remaining gives 180 seconds.
  const double estimate =
      totals.processed > 0 ? totals.remaining * elapsed / totals.processed : 0;
  // A clock set back makes elapsed negative, which also leaves the time unset. The upper bound
  // hides estimates of a day or more.
  if (running && elapsed >= 1 && estimate >= 1 && estimate < 86400) {
    totals.timeLeft = std::chrono::seconds(static_cast<std::int64_t>(estimate));
  }
  return totals;
}

// The order decides: a complete file in a stopped or failed transfer skips the first two texts and
// shows its own phase, unless its restored file is gone.
std::string fileStateText(std::optional<Outcome> outcome, const TindrelTransferFileProgress* entry,
                          bool restoredExists) {
  const bool complete = entry && entry->isComplete;
  if (outcome == Outcome::stopped && !complete) return "Stopped";
  if (outcome == Outcome::failed && !complete) return "Incomplete";
  if (entry && entry->restoredFile && !restoredExists) return "File unavailable";
  if (entry) return entry->phase;
  return "Queued";
}

std::size_t fileRowCount(std::size_t sourceCount, std::optional<std::size_t> entryCount) {
  return entryCount ? std::max(sourceCount, *entryCount) : sourceCount;
}

}  // namespace tindrel::screens
