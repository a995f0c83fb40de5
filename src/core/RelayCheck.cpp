#include "core/RelayCheck.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "core/ArrivingRestore.h"
#include "core/ProgressArithmetic.h"
#include "core/ReceiveProgress.h"
#include "core/RefusedPackages.h"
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
// name no file may carry, another format). Any other failure (the disk, a stop) says nothing of
// the package and ends the check.
std::optional<formats::TransferError> refusalOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& error) {
    if (error.kind() != formats::TransferError::Kind::message) return error;
  } catch (...) {
  }
  return std::nullopt;
}

// A package this version cannot read may be one a newer version sent; that says nothing of
// whether the package is good, so it never counts towards refusing it for good.
bool countsTowardsRefusal(const formats::TransferError& refusal) {
  return refusal.kind() != formats::TransferError::Kind::unsupportedPackage;
}

// Whole fetches of one package that one check lets the reader refuse: a second fetch tells a
// byte damaged on its way from the package itself.
constexpr int kFetchesRefusedPerCheck = RefusedPackages::kWholeFetchesForGood;

// How one fetch of a package ended, when it did not end the check.
struct Fetched {
  std::filesystem::path restored;
  // The reader's, when it refused the package; `restored` is then empty.
  std::optional<formats::TransferError> refusal;
  // The fetch was read from the package's first byte: no partial download went before it.
  bool whole = false;
};

// A refused package that the check's end tells the user.
struct ToTell {
  formats::TransferError refusal;
  // Its file, when the refusal is remembered for good: the record learns that it was told once
  // the caller has shown it.
  std::optional<std::string> rememberedId;
  PackageRefusal record;
};

// One text for the user: every refused package's text, each distinct one once, in inbox order.
formats::TransferError toldTogether(const std::vector<ToTell>& told) {
  std::vector<formats::TransferError> refusals;
  for (const ToTell& item : told) refusals.push_back(item.refusal);
  return refusalsTogether(refusals);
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

// Downloads `file` into its partial file and restores it while it arrives. The reader's refusal
// comes back as a value, with the partial file removed; any other failure is thrown, and the
// partial file stays to be resumed.
Fetched fetchAndRestore(RelayClient& relay, const RelayInbox& inbox, const RemoteFile& file,
                        const fs::path& partial, ReceiveProgress& list, std::size_t index,
                        const StatusCallback& status, std::size_t count, std::stop_token stop) {
  const std::string& room = *inbox.code.room;
  // The package is verified and restored while it downloads; the partial file stays the
  // download's record, so a stopped check resumes from it next time.
  ArrivingRestore arriving(inbox.receivedFolder, inbox.code.secret, file.size, stop);
  std::optional<std::int64_t> startedAt;
  Fetched fetched;
  std::exception_ptr restoreFailure;
  try {
    downloadPackage(relay, file, room, inbox.receiverKey, partial, inbox.rangeSize, list, index,
                    arriving.downloadStop(), [&](std::int64_t length) {
                      if (!startedAt) startedAt = length;
                      arriving.appended(partial, length);
                    });
  } catch (...) {
    restoreFailure = arriving.abandon();
    // A stop of the caller's, or a failure of the download itself, keeps the partial file.
    if (!restoreFailure || stop.stop_requested()) throw;
  }
  fetched.whole = startedAt == 0;

  if (!restoreFailure) {
    if (status) status(sentence("Checking", index, count));
    const std::string verifying(ReceiveProgress::kVerifyingPhase);
    list.update(index, verifying, file.size);
    try {
      fetched.restored = arriving.finish([&](const std::string& name, std::int64_t consumed) {
        list.update(index, verifying, saturatingAdd(file.size, consumed), name);
      });
      return fetched;
    } catch (...) {
      restoreFailure = std::current_exception();
    }
  }
  fetched.refusal = refusalOf(restoreFailure);
  // Only the reader's refusal makes what was downloaded worthless. After any other failure, a
  // stop while the whole package was being verified among them, the partial file stays, and the
  // next check verifies it before it asks the relay for anything.
  if (!fetched.refusal) std::rethrow_exception(restoreFailure);
  formats::removeItemQuietly(partial);
  return fetched;
}

}  // namespace

formats::TransferError refusalsTogether(const std::vector<formats::TransferError>& refusals) {
  std::vector<std::string> texts;
  for (const formats::TransferError& refusal : refusals) {
    const std::string& text = refusal.errorDescription();
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  }
  if (texts.size() == 1) return refusals.front();
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : " ") + text;
  return formats::TransferError::message(std::move(joined));
}

std::vector<fs::path> checkRelayInbox(RelayClient& relay, PairingStore& store,
                                      const RelayInbox& inbox, const ProgressCallback& progress,
                                      const StatusCallback& status, std::stop_token stop) {
  const std::string& room = *inbox.code.room;
  ReceiveProgress({}, progress).publish(std::string(kCheckingPhase));

  RefusedPackages refused(store, room);
  std::vector<RemoteFile> files;
  // Per listed file: where an earlier check restored it, while the file is still there.
  std::vector<std::optional<fs::path>> earlier;
  std::vector<std::optional<PackageRefusal>> records;
  for (RemoteFile& file : relay.listSession(room, inbox.receiverKey, stop).files) {
    // A restored file is found before any refusal is looked at: a refusal made under a size
    // the relay once listed wrongly says nothing of the file that did arrive.
    std::optional<fs::path> restored =
        stillRestored(store.read(PairingStore::openedName(room, file.id)), inbox.receivedFolder);
    std::optional<PackageRefusal> record;
    if (!restored) {
      record = refused.find(file);
      // A package refused for good, and told so, is passed by as if the relay no longer listed
      // it.
      if (record && RefusedPackages::isForGood(*record) && record->told) continue;
    }
    files.push_back(std::move(file));
    earlier.push_back(std::move(restored));
    records.push_back(std::move(record));
  }
  ReceiveProgress list(queuedEntries(files), progress);
  list.publish(std::string(kPreparingDownloadsPhase));

  const fs::path incoming = inbox.receivedFolder / kIncomingFolderName;
  formats::createPrivateDirectory(incoming);
  removeUnownedPartials(incoming, files);

  const std::string restoredPhase(ReceiveProgress::kRestoredPhase);
  const std::string refusedPhase(ReceiveProgress::kCouldNotVerifyPhase);
  std::vector<fs::path> result;
  std::vector<ToTell> toTell;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RemoteFile& file = files[i];
    std::optional<PackageRefusal>& record = records[i];
    const std::string markerName = PairingStore::openedName(room, file.id);
    if (earlier[i]) {
      result.push_back(std::move(*earlier[i]));
      list.completeQuietly(i, restoredPhase, result.back(), result.back().filename().string());
      continue;
    }
    if (record && RefusedPackages::isForGood(*record)) {
      // Refused for good by an earlier check whose text has not reached the user: a later
      // failure ended that check, or a stop was shown in its place.
      toTell.push_back({formats::TransferError::message(record->text), file.id, *record});
      list.completeQuietly(i, refusedPhase);
      continue;
    }

    const fs::path partial = incoming / (file.id + std::string(kPartialExtension));
    // Refused fetches of this check after the first resumed one, which does not count.
    int refusedFetches = 0;
    bool resumedRefused = false;
    while (true) {
      list.flush();
      if (status) status(sentence("Downloading", i, files.size()));
      list.update(i, std::string(kDownloadingPhase),
                  std::max<std::int64_t>(list.files()[i].completedBytes, 0));
      Fetched fetched =
          fetchAndRestore(relay, inbox, file, partial, list, i, status, files.size(), stop);
      if (!fetched.refusal) {
        try {
          store.write(markerName, fetched.restored.string());
        } catch (...) {
          formats::removeItemQuietly(fetched.restored.parent_path());
          formats::removeItemQuietly(partial);
          throw;
        }
        // Whatever size each record was made under: one made under a size listed wrongly
        // would otherwise outlive the file it was wrong about.
        refused.forget(file.id);
        result.push_back(fetched.restored);
        list.complete(i, restoredPhase, fetched.restored);
        formats::removeItemQuietly(partial);
        break;
      }

      const formats::TransferError& refusal = *fetched.refusal;
      // Bytes of a resumed download may have been damaged here (a power cut, a disk); its
      // partial file is gone, so the next fetch reads the package whole. Once is enough: a
      // partial that could not be removed would be resumed again.
      if (!fetched.whole && !resumedRefused) {
        resumedRefused = true;
        continue;
      }
      ++refusedFetches;
      if (fetched.whole && countsTowardsRefusal(refusal)) {
        record = PackageRefusal{file.size, (record ? record->wholeFetchesRefused : 0) + 1, false,
                                refusal.errorDescription()};
        refused.remember(file.id, *record);
      }
      const bool forGood = record && RefusedPackages::isForGood(*record);
      if (forGood || refusedFetches >= kFetchesRefusedPerCheck) {
        toTell.push_back({refusal, forGood ? std::optional(file.id) : std::nullopt,
                          forGood ? *record : PackageRefusal{}});
        list.complete(i, refusedPhase);
        break;
      }
    }
  }
  list.flush();
  if (!toTell.empty()) {
    // Not told yet: only the caller knows whether its user reads the error below or, after a
    // stop that came too late to stop anything, "Transfer stopped." instead.
    std::vector<UntoldRefusal> untold;
    for (const ToTell& item : toTell) {
      if (item.rememberedId) untold.push_back({room, *item.rememberedId, item.record});
    }
    // The user must learn that something sent to this code did not arrive, never read a
    // success: the last snapshot says so too, whichever entry completed last.
    if (list.files().back().phase != refusedPhase) list.publish(refusedPhase);
    throw RefusedPackageError(toldTogether(toTell), std::move(result), std::move(untold));
  }
  return result;
}

}  // namespace tindrel::core
