#include "core/RelayCheck.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/ArrivingRestore.h"
#include "core/ProgressArithmetic.h"
#include "core/ReceiveProgress.h"
#include "core/RefusedPackages.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/FreedLater.h"
#include "formats/PackageFormat.h"
#include "platform/http/HttpClient.h"

namespace tindrel::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckingPhase = "Checking for files";
constexpr std::string_view kPreparingDownloadsPhase = "Preparing downloads";
constexpr std::string_view kIncomingFolderName = "incoming";
constexpr std::string_view kPartialExtension = ".tindrel";
// The relay's answers for a room it no longer knows.
constexpr int kNotFound = 404;
constexpr int kGone = 410;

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
  std::string room;
};

// One text for the user: every refused package's text, each distinct one once, in inbox order.
formats::TransferError toldTogether(const std::vector<ToTell>& told) {
  std::vector<formats::TransferError> refusals;
  for (const ToTell& item : told) refusals.push_back(item.refusal);
  return refusalsTogether(refusals);
}

// The entries of files[first...], each numbered by its place in the whole list.
std::vector<formats::TindrelTransferFileProgress> queuedEntries(
    const std::vector<RemoteFile>& files, std::size_t first) {
  std::vector<formats::TindrelTransferFileProgress> entries;
  for (std::size_t i = first; i < files.size(); ++i) {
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
Fetched fetchAndRestore(RelayClient& relay, const RelayInbox& inbox, const RelayRoom& room,
                        const RemoteFile& file, const fs::path& partial, ReceiveProgress& list,
                        std::size_t index, const StatusCallback& status, std::size_t count,
                        std::stop_token stop) {
  // The package is verified and restored while it downloads; the partial file stays the
  // download's record, so a stopped check resumes from it next time.
  ArrivingRestore arriving(inbox.receivedFolder, room.secret, file.size, stop);
  std::optional<std::int64_t> startedAt;
  Fetched fetched;
  std::exception_ptr restoreFailure;
  try {
    downloadPackage(relay, file, room.room, room.receiverKey, partial, inbox.rangeSize, list, index,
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

// How the listing of one room ended.
struct Listing {
  std::optional<InboxResponse> inbox;
  // An earlier room that the relay no longer knows.
  bool gone = false;
  // Why an earlier room could not be listed, to be told at the end.
  std::optional<formats::TransferError> refusal;
};

// What the relay or the way to it said of an earlier room instead of listing it or handing over
// one of its files: a relay status or text, a dropped connection, a time-out. Nothing for any
// other failure (the disk, a stop), which ends the check as it would for the current room.
std::optional<formats::TransferError> earlierRoomFailure(const std::exception_ptr& failure,
                                                         const std::stop_token& stop) {
  if (stop.stop_requested()) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& refusal) {
    if (refusal.kind() == formats::TransferError::Kind::message) return refusal;
  } catch (const platform::http::HttpTransportError& error) {
    // The transport's own description, as a failure of the current room would read.
    return formats::TransferError::message(error.what());
  } catch (...) {
  }
  return std::nullopt;
}

// The current room's failures end the check. An earlier room's failure must not keep the other
// rooms' files from arriving: it is told at the end, as a refused package is.
Listing listRoom(RelayClient& relay, const RelayRoom& room, std::stop_token stop) {
  try {
    return {relay.listSession(room.room, room.receiverKey, stop), false, std::nullopt};
  } catch (const RelayStatusError& refusal) {
    if (room.current) throw;
    if (refusal.status() == kNotFound || refusal.status() == kGone) return {std::nullopt, true, {}};
    return {std::nullopt, false, refusal};
  } catch (...) {
    if (room.current) throw;
    auto failure = earlierRoomFailure(std::current_exception(), stop);
    if (!failure) throw;
    return {std::nullopt, false, std::move(failure)};
  }
}

// The files a check restored, whose markers wait for one sync that makes them all durable.
// Before it nothing may say they arrived: a power cut would leave a marker for a file whose
// bytes never reached the disk, and that file would never be fetched again.
class ArrivedFiles {
 public:
  struct File {
    std::string room;
    std::string id;
    fs::path restored;
    fs::path partial;
  };

  ArrivedFiles(PairingStore& store, const RelayInbox& inbox)
      : store_(store), durable_(inbox.sync(inbox.receivedFolder)) {}
  // A check that a failure or a stop ended still marks what it restored before; what ended it
  // is what the user learns, and files left unmarked come again with the next check.
  ~ArrivedFiles() {
    try {
      mark();
    } catch (...) {
    }
  }
  ArrivedFiles(const ArrivedFiles&) = delete;
  ArrivedFiles& operator=(const ArrivedFiles&) = delete;

  // A file that cannot be waited for goes again, as after a failed sync.
  void add(File file) {
    try {
      durable_->add(file.restored);
    } catch (...) {
      formats::removeItemQuietly(file.restored.parent_path());
      throw;
    }
    files_.push_back(std::move(file));
  }

  // Syncs, then writes each file's marker and drops its partial download. Without the sync the
  // files go again and their partials stay, so the next check restores them from what it holds.
  // Only the restored files are synced: a partial's bytes are still on the relay.
  void mark() {
    std::vector<File> files = std::exchange(files_, {});
    if (files.empty()) return;
    try {
      durable_->wait();
    } catch (...) {
      for (const File& file : files) formats::removeItemQuietly(file.restored.parent_path());
      throw;
    }
    std::exception_ptr failure;
    for (const File& file : files) {
      try {
        store_.write(PairingStore::openedName(file.room, file.id), file.restored.string());
      } catch (...) {
        formats::removeItemQuietly(file.restored.parent_path());
        formats::removeItemQuietly(file.partial);
        if (!failure) failure = std::current_exception();
        continue;
      }
      // Whatever size each record was made under: one made under a size listed wrongly would
      // otherwise outlive the file it was wrong about.
      RefusedPackages(store_, file.room).forget(file.id);
      formats::removeFileQuietlyFreeingLater(file.partial);
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  PairingStore& store_;
  std::vector<File> files_;
  std::unique_ptr<formats::DurableFiles> durable_;
};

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
  ReceiveProgress({}, progress).publish(std::string(kCheckingPhase));

  std::vector<RemoteFile> files;
  // Per listed file: its room; where an earlier check restored it, while the file is still
  // there; and what the reader said of it before.
  std::vector<const RelayRoom*> roomOf;
  std::vector<std::optional<fs::path>> earlier;
  std::vector<std::optional<PackageRefusal>> records;
  std::vector<formats::TransferError> unlisted;
  bool everyRoomListed = true;
  // Rooms listed in full; those of them the relay failed to hand a file over from, whose other
  // files wait for a later check; and those with a file that did not arrive, or whose refusal
  // is told only now.
  std::vector<const RelayRoom*> listedRooms;
  std::vector<const RelayRoom*> failedRooms;
  std::vector<const RelayRoom*> unfinishedRooms;
  const auto among = [](const std::vector<const RelayRoom*>& rooms, const RelayRoom* room) {
    return std::find(rooms.begin(), rooms.end(), room) != rooms.end();
  };
  const auto listInto = [&](const RelayRoom& listed) {
    Listing listing = listRoom(relay, listed, stop);
    if (listing.gone && inbox.roomGone) inbox.roomGone(listed);
    if (listing.refusal) {
      unlisted.push_back(std::move(*listing.refusal));
      everyRoomListed = false;
    }
    if (!listing.inbox) return;
    listedRooms.push_back(&listed);
    const RefusedPackages refused(store, listed.room);
    for (RemoteFile& file : listing.inbox->files) {
      // A restored file is found before any refusal is looked at: a refusal made under a size
      // the relay once listed wrongly says nothing of the file that did arrive.
      std::optional<fs::path> restored = stillRestored(
          store.read(PairingStore::openedName(listed.room, file.id)), inbox.receivedFolder);
      std::optional<PackageRefusal> record;
      if (!restored) {
        record = refused.find(file);
        // A package refused for good, and told so, is passed by as if the relay no longer
        // listed it.
        if (record && RefusedPackages::isForGood(*record) && record->told) continue;
      }
      files.push_back(std::move(file));
      roomOf.push_back(&listed);
      earlier.push_back(std::move(restored));
      records.push_back(std::move(record));
    }
  };

  const fs::path incoming = inbox.receivedFolder / kIncomingFolderName;
  const std::string restoredPhase(ReceiveProgress::kRestoredPhase);
  const std::string refusedPhase(ReceiveProgress::kCouldNotVerifyPhase);
  ReceiveProgress list({}, progress);
  std::vector<fs::path> result;
  std::vector<ToTell> toTell;
  // Marked once the loop ends, however it ends.
  ArrivedFiles arrived(store, inbox);
  std::size_t next = 0;
  const auto fetchListed = [&] {
    for (std::size_t i = next; i < files.size(); next = ++i) {
      const RemoteFile& file = files[i];
      const RelayRoom& room = *roomOf[i];
      if (among(failedRooms, &room)) continue;
      RefusedPackages refused(store, room.room);
      std::optional<PackageRefusal>& record = records[i];
      if (earlier[i]) {
        result.push_back(std::move(*earlier[i]));
        list.completeQuietly(i, restoredPhase, result.back(), result.back().filename().string());
        continue;
      }
      if (record && RefusedPackages::isForGood(*record)) {
        // Refused for good by an earlier check whose text has not reached the user: a later
        // failure ended that check, or a stop was shown in its place.
        toTell.push_back(
            {formats::TransferError::message(record->text), file.id, *record, room.room});
        unfinishedRooms.push_back(&room);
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
        Fetched fetched;
        try {
          fetched = fetchAndRestore(relay, inbox, room, file, partial, list, i, status,
                                    files.size(), stop);
        } catch (...) {
          // An earlier room the relay fails to hand a file over from keeps its partial download
          // and is passed by; the rooms after it still arrive.
          auto failure =
              room.current ? std::nullopt : earlierRoomFailure(std::current_exception(), stop);
          if (!failure) throw;
          unlisted.push_back(std::move(*failure));
          failedRooms.push_back(&room);
          break;
        }
        if (!fetched.refusal) {
          arrived.add({room.room, file.id, fetched.restored, partial});
          result.push_back(fetched.restored);
          list.complete(i, restoredPhase, fetched.restored);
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
                            forGood ? *record : PackageRefusal{}, room.room});
          list.complete(i, refusedPhase);
          // The room stays until a later check finds this refusal told, or the file arrived.
          unfinishedRooms.push_back(&room);
          break;
        }
      }
    }
  };

  // The current room's files are fetched before any earlier room is asked for anything.
  for (std::size_t r = 0; r < inbox.rooms.size(); ++r) {
    const std::size_t first = files.size();
    listInto(inbox.rooms[r]);
    list.append(queuedEntries(files, first));
    if (r == 0) {
      list.publish(std::string(kPreparingDownloadsPhase));
      formats::createPrivateDirectory(incoming);
    } else if (files.size() > first) {
      list.flush();
      list.publish(std::string(kPreparingDownloadsPhase));
    }
    fetchListed();
  }
  if (inbox.rooms.empty()) {
    list.publish(std::string(kPreparingDownloadsPhase));
    formats::createPrivateDirectory(incoming);
  }
  // A room that could not be listed may own partial downloads that nothing listed names.
  if (everyRoomListed) removeUnownedPartials(incoming, files);
  arrived.mark();
  list.flush();
  if (inbox.roomDone) {
    for (const RelayRoom* room : listedRooms) {
      if (!room->current && !among(failedRooms, room) && !among(unfinishedRooms, room))
        inbox.roomDone(*room);
    }
  }
  for (formats::TransferError& refusal : unlisted)
    toTell.push_back({std::move(refusal), {}, {}, {}});
  if (!toTell.empty()) {
    // Not told yet: only the caller knows whether its user reads the error below or, after a
    // stop that came too late to stop anything, "Transfer stopped." instead.
    std::vector<UntoldRefusal> untold;
    for (const ToTell& item : toTell) {
      if (item.rememberedId) untold.push_back({item.room, *item.rememberedId, item.record});
    }
    // The user must learn that something sent to this code did not arrive, never read a
    // success: the last snapshot says so too, whichever entry completed last.
    if (!list.files().empty() && list.files().back().phase != refusedPhase)
      list.publish(refusedPhase);
    throw RefusedPackageError(toldTogether(toTell), std::move(result), std::move(untold));
  }
  return result;
}

}  // namespace tindrel::core
