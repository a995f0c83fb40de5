#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/PackageDownload.h"
#include "core/PairingStore.h"
#include "core/RefusedPackages.h"
#include "core/RelayClient.h"
#include "core/TransferCallbacks.h"
#include "formats/DurableFiles.h"
#include "formats/FileUtilities.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"
#include "platform/Bytes.h"

namespace tindrel::core {

// A relay room this device made, with what a check needs to list it and open its packages.
struct RelayRoom {
  std::string room;
  std::string receiverKey;
  platform::Key256 secret{};
  // The current code's room. A relay that no longer knows an earlier room lets it go; for the
  // current one that is a failure like any other.
  bool current = false;
  // An earlier room pushed off the kept ones: listed once more, and let go once its files
  // arrived.
  bool leaving = false;
};

struct RelayInbox {
  // The current code's room first, then earlier ones.
  std::vector<RelayRoom> rooms;
  std::filesystem::path receivedFolder;
  std::int64_t rangeSize = kDownloadRangeSize;
  // Makes the check's restored files durable before their markers say they arrived.
  formats::DurableSync sync = formats::durableFilesUnder;
  // Told of each earlier room whose listing the relay answered with "no such room": the check
  // passes it by.
  std::function<void(const RelayRoom&)> roomGone;
  // Told, once every marker is written, of each earlier room whose every listed file arrived now
  // or before (or was refused for good and told), when nothing of it failed.
  std::function<void(const RelayRoom&)> roomDone;
};

// A check that refused one or more packages, or that could not list or fetch from an earlier
// room (or read which earlier rooms there are), after restoring every other file: the reader's
// text of each refused package and the relay's of each such room (the same text once), the
// files the check restored or found restored, as a successful check would have returned them,
// and the packages refused for good whose refusal stays untold until the caller has shown this
// text (TindrelPairedCore::refusalsTold).
class RefusedPackageError : public formats::TransferError {
 public:
  RefusedPackageError(formats::TransferError refusal, std::vector<std::filesystem::path> restored,
                      std::vector<UntoldRefusal> untold = {})
      : formats::TransferError(std::move(refusal)),
        restored_(std::move(restored)),
        untold_(std::move(untold)) {}
  const std::vector<std::filesystem::path>& restored() const noexcept { return restored_; }
  const std::vector<UntoldRefusal>& untold() const noexcept { return untold_; }

 private:
  std::vector<std::filesystem::path> restored_;
  std::vector<UntoldRefusal> untold_;
};

// One text for the user from the refusals one check ended with (not empty): each distinct text
// once, in the order met.
formats::TransferError refusalsTogether(const std::vector<formats::TransferError>& refusals);

// Fetches, verifies and restores every complete incoming file of the rooms that this device has
// not restored before; a marker per file remembers where it went. The current room (the first)
// is listed and its files fetched before any earlier room is asked for anything, so an earlier
// room that is slow or failing never holds back the current code's files; then each earlier
// room is listed (one request each) and its files are fetched, the list of the check growing by
// them. An earlier room that fails to list or to fetch, at the relay or the transport, is
// passed by and told at the end as a refused package is, after the other rooms' files arrived;
// a stop still ends the check. Returns one file per inbox entry: restored now, or restored
// earlier and still in place.
//
// A package the reader refuses is remembered as refused only when two fetches of it, each read
// from its first byte, were refused (RefusedPackages): a refused fetch is tried again whole at
// once, and a resumed download the reader refused (its partial may have been damaged here) is
// dropped and fetched whole without counting. A package in a format this version cannot read
// is never remembered. The other files go on arriving either way; the check then ends with
// RefusedPackageError. A package refused for good is in the error of every check that ends
// after its refusal (this one, or the next when a later failure or a stop ended this one)
// until the caller says that the user read it; later checks pass it by unfetched, and once it
// was read, in silence. Any
// other failure ends the check, and the files restored before it keep their markers; after a
// failure that is not the reader's refusal (the network, the relay, the disk) or a stop, even
// one while the package is verified, the partial download stays for the next check, which
// verifies what it holds before it asks for more.
//
// A marker stands for a file that arrived whole, and a relay file with a marker is never fetched
// again, so markers are written (and partial downloads dropped) only after one sync has made
// every file the check restored durable, with the folder entries that name it (never the
// partial downloads, whose bytes the relay still holds), also when a failure or a stop ends the
// check. When that sync fails no marker is written, the files are removed again and the partial
// downloads stay, so the next check restores them from what it already holds; the check ends
// with the sync's failure, or with the failure that ended it first.
std::vector<std::filesystem::path> checkRelayInbox(RelayClient& relay, PairingStore& store,
                                                   const RelayInbox& inbox,
                                                   const ProgressCallback& progress,
                                                   const StatusCallback& status,
                                                   std::stop_token stop);

}  // namespace tindrel::core
