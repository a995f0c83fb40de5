#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/PackageDownload.h"
#include "core/PairingStore.h"
#include "core/RelayClient.h"
#include "core/TransferCallbacks.h"
#include "formats/PairCode.h"

namespace tindrel::core {

struct RelayInbox {
  const formats::PairCode& code;  // this device's current relay receive code
  std::string receiverKey;
  std::filesystem::path receivedFolder;
  std::int64_t rangeSize = kDownloadRangeSize;
};

// Fetches, verifies and restores every complete incoming file of the code's room that this device
// has not restored before; a marker per file remembers where it went. Returns one file per inbox
// entry: restored now, or restored earlier and still in place. A package that fails verification
// is dropped and marked "Could not verify" so the files after it still arrive; its failure is
// reported only when nothing could be returned. Network and relay failures end the check, and a
// partial download stays for the next one to resume.
std::vector<std::filesystem::path> checkRelayInbox(RelayClient& relay, PairingStore& store,
                                                   const RelayInbox& inbox,
                                                   const ProgressCallback& progress,
                                                   const StatusCallback& status,
                                                   std::stop_token stop);

}  // namespace tindrel::core
