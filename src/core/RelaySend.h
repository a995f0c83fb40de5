#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/CableSend.h"
#include "core/PackageUpload.h"
#include "core/PendingUploads.h"
#include "core/RelayClient.h"
#include "core/SendProgress.h"
#include "core/TransferCallbacks.h"
#include "formats/PairCode.h"

namespace tindrel::core {

inline constexpr char kOwnCode[] = "Enter this pairing code on the other device.";

struct RelaySendTarget {
  const formats::PairCode& code;  // carries a room and a join token
  std::string_view platformWord;
  std::filesystem::path outgoingFolder;
  std::filesystem::path workFolder;
  std::int64_t partSize = kRelayPartSize;
};

// Seals each file and uploads it into the code's relay room. Packages and their upload state stay
// in `pending` after a failure or a stop, so a retry with the same unchanged files skips the
// sealing and the bytes the relay already holds; once every file is delivered, the send's
// entries are dropped.
void sendThroughRelay(RelayClient& relay, PairingStore& store, PendingUploads& pending,
                      const RelaySendTarget& target, const std::vector<SourceFile>& files,
                      SendProgress& progress, const StatusCallback& status, std::stop_token stop);

}  // namespace tindrel::core
