#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formats/TransferProgress.h"

namespace tindrel::core {

// What the engine's long operations hand back while they run: a snapshot (the phase of the
// whole transfer and every file's entry) and short status sentences. Both are called on the
// operation's own thread, one at a time, and must return at once.
using ProgressCallback = std::function<void(
    const std::string& phase, const std::vector<formats::TindrelTransferFileProgress>& files)>;
using StatusCallback = std::function<void(const std::string& sentence)>;

}  // namespace tindrel::core
