#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "core/CableSend.h"
#include "core/SendProgress.h"
#include "core/TransferCallbacks.h"
#include "formats/PairCode.h"

namespace tindrel::core {

struct LANSendTarget {
  const formats::PairCode& code;  // carries a local-network peer
  std::filesystem::path outgoingFolder;
  std::filesystem::path workFolder;
  // Called after each delivered file, so a receiver of ours linked to that peer stays awake.
  std::function<void()> delivered;
};

// Seals each file and streams it to the peer over a connection of its own. A stop shuts the
// running exchange's socket down at once and ends the send with the cancellation error; the
// package of the file being sent never outlives its exchange.
void sendOverLAN(const LANSendTarget& target, const std::vector<SourceFile>& files,
                 SendProgress& progress, const StatusCallback& status, std::stop_token stop);

}  // namespace tindrel::core
