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
// entry: restored now, or restored earlier and still in place. Any failure ends the check, and
// the files restored before it keep their markers. A package that fails verification ends it
// with the reader's failure and its partial download is removed, so the next check fetches it
// from the start; after a network or relay failure, or a stop, the partial download stays for
// the next check to resume.
std::vector<std::filesystem::path> checkRelayInbox(RelayClient& relay, PairingStore& store,
                                                   const RelayInbox& inbox,
                                                   const ProgressCallback& progress,
                                                   const StatusCallback& status,
                                                   std::stop_token stop);

}  // namespace tindrel::core
