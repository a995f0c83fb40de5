#include "core/RelayCheck.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "core/ArrivingRestore.h"
#include "core/ProgressArithmetic.h"
#include "core/ReceiveProgress.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"

namespace tindrel::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckingPhase = "Checking for files";
constexpr std::string_view kPreparingDownloadsPhase = "Preparing downloads";
constexpr std::string_view kIncomingFolderName = "incoming";
constexpr std::string_view kPartialExtension = ".tindrel";

std::string sentence(std::string_view verb, std::size_t index, std::size_t count) {
  return std::string(verb) + " package " + std::to_string(index + 1) + " of " +
         std::to_string(count);
}

// A marker counts only while the file it names is still where a restore puts it; a file the user
// deleted or moved is fetched again.
std::optional<fs::path> stillRestored(const std::optional<std::string>& marker,
                                      const fs::path& receivedFolder) {
  if (!marker) return std::nullopt;
  const fs::path restored(*marker);
  if (restored.parent_path().parent_path() != receivedFolder) return std::nullopt;
  try {
    formats::FileStamp::of(restored);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return restored;
}

// A partial download belongs to a listed file until it is restored; one that no listed file owns
// any more (the sender withdrew it, or the relay dropped it) would otherwise stay for good.
void removeUnownedPartials(const fs::path& incoming, const std::vector<RemoteFile>& files) {
  std::error_code error;
  std::vector<fs::path> unowned;
  for (fs::directory_iterator it(incoming, error), end; !error && it != end; it.increment(error)) {
    const fs::path& item = it->path();
    if (item.extension() != kPartialExtension || !fs::is_regular_file(it->symlink_status(error))) {
      continue;
    }
    const std::string id = item.stem().string();
    const bool owned = std::any_of(files.begin(), files.end(),
                                   [&id](const RemoteFile& file) { return file.id == id; });
    if (!owned) unowned.push_back(item);
  }
  for (const fs::path& item : unowned) fs::remove(item, error);
}

// The reader's refusal of what a package holds (altered, sealed for another code, cut short, a
// name no file may carry, another format): fetching it again gives the same. Any other failure
// (the disk, a stop) may pass on a later check.
std::optional<formats::TransferError> refusalOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& error) {
    if (error.kind() != formats::TransferError::Kind::message) return error;
  } catch (...) {
  }
  return std::nullopt;
}

// A marker that cannot be written costs only a second download: the next check refuses the
// package again.
void rememberRefused(PairingStore& store, const std::string& room, const std::string& fileId,
                     const formats::TransferError& refusal) {
  try {
    store.write(PairingStore::refusedName(room, fileId), refusal.errorDescription());
  } catch (...) {
  }
}

std::vector<formats::TindrelTransferFileProgress> queuedEntries(
    const std::vector<RemoteFile>& files) {
  std::vector<formats::TindrelTransferFileProgress> entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    formats::TindrelTransferFileProgress entry;
    entry.id = static_cast<int>(i);
    entry.name = ReceiveProgress::packageName(i);
    entry.phase = std::string(formats::kQueuedPhase);
    // Downloading fills the first half, verifying the second.
    entry.totalBytes = saturatingAdd(files[i].size, files[i].size);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::vector<fs::path> checkRelayInbox(RelayClient& relay, PairingStore& store,
                                      const RelayInbox& inbox, const ProgressCallback& progress,
                                      const StatusCallback& status, std::stop_token stop) {
  const std::string& room = *inbox.code.room;
  ReceiveProgress({}, progress).publish(std::string(kCheckingPhase));

  std::vector<RemoteFile> files = relay.listSession(room, inbox.receiverKey, stop).files;
  // A file an earlier check refused is passed by as if the relay no longer listed it.
  std::erase_if(files, [&](const RemoteFile& file) {
    return store.read(PairingStore::refusedName(room, file.id)).has_value();
  });
  ReceiveProgress list(queuedEntries(files), progress);
  list.publish(std::string(kPreparingDownloadsPhase));

  const fs::path incoming = inbox.receivedFolder / kIncomingFolderName;
  formats::createPrivateDirectory(incoming);
  removeUnownedPartials(incoming, files);

  const std::string verifying(ReceiveProgress::kVerifyingPhase);
  const std::string restoredPhase(ReceiveProgress::kRestoredPhase);
  const std::string refusedPhase(ReceiveProgress::kCouldNotVerifyPhase);
  std::vector<fs::path> result;
  std::optional<formats::TransferError> firstRefusal;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RemoteFile& file = files[i];
    const std::string markerName = PairingStore::openedName(room, file.id);
    if (const auto earlier = stillRestored(store.read(markerName), inbox.receivedFolder)) {
      result.push_back(*earlier);
      list.completeQuietly(i, restoredPhase, *earlier, earlier->filename().string());
      continue;
    }

    list.flush();
    if (status) status(sentence("Downloading", i, files.size()));
    const fs::path partial = incoming / (file.id + std::string(kPartialExtension));
    list.update(i, std::string(kDownloadingPhase),
                std::max<std::int64_t>(list.files()[i].completedBytes, 0));
    // The package is verified and restored while it downloads; the partial file stays the
    // download's record, so a stopped check resumes from it next time.
    ArrivingRestore arriving(inbox.receivedFolder, inbox.code.secret, file.size, stop);
    fs::path restored;
    std::exception_ptr restoreFailure;
    try {
      downloadPackage(relay, file, room, inbox.receiverKey, partial, inbox.rangeSize, list, i,
                      arriving.downloadStop(),
                      [&](std::int64_t length) { arriving.appended(partial, length); });
    } catch (...) {
      restoreFailure = arriving.abandon();
      // A stop of the caller's, or a failure of the download itself, keeps the partial file.
      if (!restoreFailure || stop.stop_requested()) throw;
    }

    if (!restoreFailure) {
      if (status) status(sentence("Checking", i, files.size()));
      list.update(i, verifying, file.size);
      try {
        restored = arriving.finish([&](const std::string& name, std::int64_t consumed) {
          list.update(i, verifying, saturatingAdd(file.size, consumed), name);
        });
      } catch (...) {
        restoreFailure = std::current_exception();
      }
    }
    if (restoreFailure) {
      formats::removeItemQuietly(partial);
      const std::optional<formats::TransferError> refusal = refusalOf(restoreFailure);
      if (!refusal) std::rethrow_exception(restoreFailure);
      rememberRefused(store, room, file.id, *refusal);
      if (!firstRefusal) firstRefusal = refusal;
      list.complete(i, refusedPhase);
      continue;
    }

    try {
      store.write(markerName, restored.string());
    } catch (...) {
      formats::removeItemQuietly(restored.parent_path());
      formats::removeItemQuietly(partial);
      throw;
    }
    result.push_back(restored);
    list.complete(i, restoredPhase, restored);
    formats::removeItemQuietly(partial);
  }
  list.flush();
  if (firstRefusal) {
    // The user must learn that something sent to this code did not arrive, never read a
    // success: the last snapshot says so too, whichever entry completed last.
    if (list.files().back().phase != refusedPhase) list.publish(refusedPhase);
    throw RefusedPackageError(*firstRefusal, std::move(result));
  }
  return result;
}

}  // namespace tindrel::core
