#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/MacActiveTransfer.h"
#include "formats/TransferProgress.h"

namespace tindrel::screens {

using Outcome = controller::MacActiveTransfer::Outcome;
using formats::TindrelTransferFileProgress;

std::string phaseTitle(std::optional<Outcome> outcome, controller::MacMethod method,
                       controller::MacDirection direction);

// 0 without an entry, 1 once complete, else done / total capped below 1.
double fileFraction(const TindrelTransferFileProgress* entry);

// Whole percent, rounded down; a fraction that is not 1 reads at most 99 %.
std::string percentText(double fraction);

// Byte counts in decimal units, as file managers show sizes.
std::string byteCountText(double bytes);
// At most two units of hours, minutes and seconds, zero units left out.
std::string durationText(std::chrono::seconds duration);

struct Totals {
  double processed = 0;
  double remaining = 0;
  std::optional<std::chrono::seconds> timeLeft;  // shown only while it is sensible
  std::string text() const;
  std::string timeLeftText() const;  // empty when not shown
};

Totals transferTotals(const std::vector<TindrelTransferFileProgress>& entries, bool running,
                      std::chrono::system_clock::time_point started,
                      std::chrono::system_clock::time_point now);

// The state text of a file row; `restoredExists` says whether the entry's restored file is still
// on disk (ignored when the entry names none).
std::string fileStateText(std::optional<Outcome> outcome, const TindrelTransferFileProgress* entry,
                          bool restoredExists);

// Rows shown: one per source file or per snapshot entry, whichever is more.
std::size_t fileRowCount(std::size_t sourceCount, std::optional<std::size_t> entryCount);

}  // namespace tindrel::screens
