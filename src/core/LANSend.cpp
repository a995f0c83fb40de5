/*
 * Sends files one after another, each sealed into a package on disk, streamed over its own
 * connection and then deleted. A failure ends the whole send, and files delivered before it stay
 * delivered.
 */
#include "core/LANSend.h"

#include <exception>
#include <string>

#include "core/ProgressArithmetic.h"
#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/FreedLater.h"
#include "formats/PackageFormat.h"
#include "lan/LANConnection.h"
#include "lan/LANSendCancellation.h"
#include "lan/LANSender.h"
#include "lan/LineProtocol.h"

namespace tindrel::core {

void sendOverLAN(const LANSendTarget& target, const std::vector<SourceFile>& files,
                 SendProgress& progress, const StatusCallback& status, std::stop_token stop) {
  // The caller must pass a code that has a peer; nothing here checks it.
  const formats::LANPeer& peer = *target.code.peer;
  const std::size_t count = files.size();
  for (std::size_t i = 0; i < count; ++i) {
    formats::throwIfCancelled(stop);
    const SourceFile& file = files[i];
    if (status) status(SendProgress::preparingSentence(i, count));
    progress.update(i, SendProgress::kEncryptingPhase, 0);
    const auto package = formats::PackageFormat::write(
        file.url, file.stamp, target.outgoingFolder, target.workFolder, target.code.secret,
        [&](std::int64_t sealed) { progress.update(i, SendProgress::kEncryptingPhase, sealed); },
        stop);

    if (status) status("Sending file " + std::to_string(i + 1) + " of " + std::to_string(count));
    // Sending counts on from the file's size: for 1000 bytes it starts at 1000, and 400 bytes
    // written show as 1400.
    progress.update(i, SendProgress::kSendingPhase, file.stamp.size);
    // Declared outside the try block so that it outlives the stop callback using it and the
    // handler can still ask it.
    lan::LANSendCancellation cancellation;
    try {
      // The stop shuts the socket down, so a send blocked on a slow receiver ends at once.
      std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
      lan::withLANConnection(
          peer, lan::kSendConnectTimeoutMs, lan::kSendSocketTimeoutSeconds, stop, &cancellation,
          std::nullopt, [&](int socket, const std::string& nonce) {
            lan::sendLANPackage(
                socket, nonce, package, peer,
                [&](std::int64_t written) {
                  progress.updateNetwork(i, SendProgress::kSendingPhase,
                                         saturatingAdd(file.stamp.size, written), written);
                },
                stop);
          });
    } catch (...) {
      // The package goes first, since both throws below leave the function.
      formats::removeItemQuietly(package);
      // The error of a socket shut down by the stop would only hide what happened.
      if (stop.stop_requested() || cancellation.isCancelled()) throw formats::CancellationError();
      throw;
    }
    // Reached only once the exchange has ended without an exception, so a failed file is never
    // reported as delivered.
    if (target.delivered) target.delivered();
    progress.complete(i, SendProgress::kSentPhase);
    formats::removeFileQuietlyFreeingLater(package);
  }
}

}  // namespace tindrel::core
