/*
 * Sends the files one after another into a relay room: each is sealed into a package unless
 * `pending` already holds one, uploaded, marked delivered, and its package removed. `pending`
 * carries this state from one attempt to the next, keyed by room, path and file stamp. An
 * exception leaves the entries in place for a retry.
 */
#include "core/RelaySend.h"

#include <string>

#include "core/PackageUpload.h"
#include "core/PairingStore.h"
#include "core/ProgressArithmetic.h"
#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"

namespace tindrel::core {
namespace {

std::string sendingSentence(std::size_t index, std::size_t count, std::int64_t uploaded,
                            std::int64_t packageSize) {
  // Multiplying as double avoids integer overflow for huge packages. The cast rounds down, so 999
  // of 1000 bytes shows 99%.
  const auto percent = packageSize > 0
                           ? static_cast<std::int64_t>(static_cast<double>(uploaded) * 100.0 /
                                                       static_cast<double>(packageSize))
                           : 0;
  return "Sending file " + std::to_string(index + 1) + " of " + std::to_string(count) + " \u00B7 " +
         std::to_string(percent) + "%";
}

}  // namespace

void sendThroughRelay(RelayClient& relay, PairingStore& store, PendingUploads& pending,
                      const RelaySendTarget& target, const std::vector<SourceFile>& files,
                      SendProgress& progress, const StatusCallback& status, std::stop_token stop) {
  const std::string& room = *target.code.room;
  // A room this device made holds its receiver key; sending into it would only loop back.
  if (store.read(PairingStore::receiverName(room))) throw formats::TransferError::message(kOwnCode);

  // The room is joined once, and the key it returns serves every upload below.
  const AccessResponse access =
      relay.joinSession(room, *target.code.token, target.platformWord, stop);

  std::vector<UploadSource> keys;
  for (std::size_t i = 0; i < files.size(); ++i) {
    formats::throwIfCancelled(stop);
    const SourceFile& file = files[i];
    UploadSource key{room, file.url, file.stamp};
    keys.push_back(key);
    if (status) status(SendProgress::preparingSentence(i, files.size()));

    std::optional<Upload> upload = pending.find(key);
    if (!upload) {
      progress.update(i, SendProgress::kEncryptingPhase, 0);
      const auto package = formats::PackageFormat::write(
          file.url, file.stamp, target.outgoingFolder, target.workFolder, target.code.secret,
          [&](std::int64_t sealed) { progress.update(i, SendProgress::kEncryptingPhase, sealed); },
          stop);
      upload = Upload{package, false};
      // The file changed since an earlier attempt sealed it: that package is of no use now.
      for (const Upload& replaced : pending.insert(key, *upload)) {
        formats::removeItemQuietly(replaced.url);
      }
    }
    if (!upload->delivered) {
      // Sealing fills the first part of the file's total and uploading the rest, so a 1000-byte
      // file with 400 package bytes uploaded stands at 1400.
      progress.update(i, SendProgress::kSendingPhase, file.stamp.size);
      uploadPackage(
          relay, upload->url, room, access.key, target.partSize,
          [&](std::int64_t uploaded, std::int64_t packageSize) {
            progress.update(i, SendProgress::kSendingPhase,
                            saturatingAdd(file.stamp.size, uploaded));
            if (status) status(sendingSentence(i, files.size(), uploaded, packageSize));
          },
          stop);
      // Marked before the package is removed: in the other order, a stop in between would leave an
      // undelivered entry without its package.
      pending.markDelivered(key);
      formats::removeItemQuietly(upload->url);
    }
    progress.complete(i, SendProgress::kSentPhase);
  }
  // Dropped only after the last file, so a retry after a failure on the third does not send the
  // first two again.
  pending.remove(keys);
}

}  // namespace tindrel::core
