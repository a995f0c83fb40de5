#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/EngineTestSupport.h"
#include "core/PairingStore.h"
#include "core/ReceiveCodes.h"
#include "core/RecordedDurableFiles.h"
#include "core/RefusedPackages.h"
#include "core/RelayCheck.h"
#include "core/RelaySend.h"
#include "formats/Base64Url.h"
#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/FileWriteError.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"
#include "formats/Uuid.h"
#include "platform/crypto/SecureRandom.h"
#include "support/ScratchExt4.h"
#include "support/ScriptedKeychain.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using formats::TransferError;
using testing::CallbackLog;
using testing::Device;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RelayDouble;
using FaultKind = RelayDouble::FaultKind;

constexpr std::int64_t kPart = 64 * 1024;
constexpr char kPartPath[] = "/api/sessions/.*/files/.*/content";

std::string sameRoomOtherSecret(const std::string& code) {
  const auto parsed = formats::PairCode::parse(code);
  return std::string("TD1W.") + *parsed.room + "." + *parsed.token + "." +
         formats::encodeBase64Url(platform::randomKey256());
}

class EngineRelayTest : public ::testing::Test {
 protected:
  fs::path source(const std::string& name, std::size_t size, std::uint8_t seed = 1) {
    const fs::path path = files_.path() / name;
    testing::writeFile(path, testing::patternBytes(size, seed));
    return path;
  }

  std::size_t countRequests(const std::string& method, const std::string& pathPattern) const {
    const std::regex pattern(pathPattern);
    std::size_t count = 0;
    for (const auto& request : relay_.requests())
      if (request.method == method && std::regex_match(request.path, pattern)) ++count;
    return count;
  }

  std::vector<std::string> rangesAsked() const {
    std::vector<std::string> ranges;
    for (const auto& request : relay_.requests())
      if (request.method == "GET" && request.headers.contains("Range"))
        ranges.push_back(request.headers.at("Range"));
    return ranges;
  }

  static bool isEmptyFolder(const fs::path& folder) {
    return !fs::exists(folder) || fs::is_empty(folder);
  }

  RelayDouble relay_;
  testing::TempDir files_;
  Device sender_{relay_, kPart};
  Device receiver_{relay_, kPart};
  CallbackLog sent_;
  CallbackLog received_;
};

// ---- the main road

TEST_F(EngineRelayTest, TwoFilesSentThroughTheRelayAreRestoredByTheOtherDevice) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path one = source("one.bin", 1000, 3);
  const fs::path two = source("two.txt", 2000, 4);

  EXPECT_THAT(sender_.engine->sendFiles(code, {one, two}, sent_.progress(), sent_.status()),
              IsEmpty());
  EXPECT_THAT(
      sent_.collapsed(),
      ElementsAre("snapshot: Preparing files", "status: Preparing file 1 of 2",
                  "snapshot: Encrypting", "snapshot: Sending",
                  "status: Sending file 1 of 2 \u00B7 0%", "snapshot: Sending",
                  "status: Sending file 1 of 2 \u00B7 100%", "snapshot: Finishing file",
                  "status: Preparing file 2 of 2", "snapshot: Encrypting", "snapshot: Sending",
                  "status: Sending file 2 of 2 \u00B7 0%", "snapshot: Sending",
                  "status: Sending file 2 of 2 \u00B7 100%", "snapshot: Sent"));
  EXPECT_TRUE(isEmptyFolder(sender_.work() / "outgoing")) << "delivered packages are removed";

  const auto restored =
      receiver_.engine->checkForFiles(code, received_.progress(), received_.status());
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].filename(), "one.bin");
  EXPECT_EQ(restored[1].filename(), "two.txt");
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(one));
  EXPECT_EQ(testing::readFile(restored[1]), testing::readFile(two));
  for (const auto& file : restored)
    EXPECT_EQ(file.parent_path().parent_path(), receiver_.engine->receivedFolder());
  EXPECT_NE(restored[0].parent_path(), restored[1].parent_path());

  EXPECT_THAT(received_.statuses(),
              ElementsAre("Downloading package 1 of 2", "Checking package 1 of 2",
                          "Downloading package 2 of 2", "Checking package 2 of 2"));
  const auto events = received_.collapsed();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "snapshot: Checking for files");
  EXPECT_EQ(events[1], "snapshot: Preparing downloads");
  EXPECT_EQ(events.back(), "snapshot: Restored");
  for (const auto& entry : received_.lastFiles()) {
    EXPECT_EQ(entry.phase, "Restored");
    EXPECT_TRUE(entry.isComplete);
    EXPECT_EQ(entry.completedBytes, entry.totalBytes);
  }
  EXPECT_EQ(received_.lastFiles()[0].name, "one.bin");
  EXPECT_EQ(received_.lastFiles()[0].totalBytes, 2 * formats::estimatedPackageSize(1000));
  EXPECT_TRUE(isEmptyFolder(receiver_.engine->receivedFolder() / "incoming"));

  // The markers remember both files: a second check fetches nothing and names the same files.
  const auto rangesBefore = rangesAsked().size();
  received_.clear();
  EXPECT_EQ(receiver_.engine->checkForFiles(code, received_.progress(), received_.status()),
            restored);
  EXPECT_EQ(rangesAsked().size(), rangesBefore);
  EXPECT_THAT(received_.statuses(), IsEmpty());
  // Files found restored cost one snapshot together, however many there are.
  EXPECT_THAT(received_.events(),
              ElementsAre("snapshot: Checking for files", "snapshot: Preparing downloads",
                          "snapshot: Restored"));
}

TEST_F(EngineRelayTest, ADeletedRestoredFileIsFetchedAgainIntoANewFolder) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("a.bin", 5000)}, {}, {});
  const auto first = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(first.size(), 1u);
  fs::remove(first[0]);

  const auto second = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].parent_path(), first[0].parent_path());
  EXPECT_EQ(testing::readFile(second[0]), testing::patternBytes(5000, 1));
}

// ---- markers wait for the files to be on disk

class SyncedReceiverTest : public EngineRelayTest {
 protected:
  // The receiver's engine again, on the same work folder and keychain, syncing through `durable`.
  std::unique_ptr<TindrelPairedCore> receiverSyncingWith(RecordedDurableFiles& durable) {
    TindrelPairedCoreConfiguration configuration;
    configuration.origin = relay_.origin();
    configuration.work = receiver_.work();
    configuration.partSize = kPart;
    configuration.sync = durable.sync();
    return std::make_unique<TindrelPairedCore>(configuration, receiver_.http, receiver_.keychain);
  }

  std::vector<std::string> markers() const {
    std::vector<std::string> names;
    for (const auto& name : testing::entryNames(receiver_.work() / "pairing"))
      if (name.starts_with("opened-")) names.push_back(name);
    return names;
  }
  std::vector<std::string> partials() const {
    return testing::entryNames(receiver_.engine->receivedFolder() / "incoming");
  }
  // The folders restores made in the received folder.
  std::vector<std::string> restoredFolders() const {
    std::vector<std::string> names;
    for (const auto& name : testing::entryNames(receiver_.engine->receivedFolder()))
      if (name != "incoming") names.push_back(name);
    return names;
  }
};

// Fault pinned: a marker was written right after its file was restored, before the file's bytes
// were on disk, so after a power cut the marker made an empty file count as received.
TEST_F(SyncedReceiverTest, MarkersAreWrittenOnlyAfterOneSyncMadeEveryRestoredFileDurable) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("one.bin", 1000), source("two.bin", 70000)}, {}, {});

  RecordedDurableFiles durable;
  std::vector<std::string> markersAtSync;
  std::size_t partialsAtSync = 0;
  std::size_t restoredAtSync = 0;
  durable.onWait = [&] {
    markersAtSync = markers();
    partialsAtSync = partials().size();
    restoredAtSync = restoredFolders().size();
  };
  const auto engine = receiverSyncingWith(durable);
  const auto restored = engine->checkForFiles(code, {}, {});

  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(durable.waits, 1) << "one sync per check";
  EXPECT_EQ(durable.roots, std::vector<fs::path>{engine->receivedFolder()});
  // Fault pinned: the sync also wrote back the partial downloads, whose bytes the relay holds.
  EXPECT_EQ(durable.added, restored) << "the sync waits for exactly the restored files";
  EXPECT_THAT(markersAtSync, IsEmpty()) << "a marker was written before its file was synced";
  EXPECT_EQ(partialsAtSync, 2u) << "a download went before its file was synced";
  EXPECT_EQ(restoredAtSync, 2u);
  EXPECT_EQ(markers().size(), 2u);
  EXPECT_THAT(partials(), IsEmpty());
}

TEST_F(SyncedReceiverTest, ACheckThatFailsAfterAFileArrivedStillMarksItOnlyAfterTheSync) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("one.bin", 1000), source("two.bin", 2000)}, {}, {});
  // The second file's download fails.
  bool firstDone = false;
  const ProgressCallback failSecond =
      [&](const std::string& phase, const std::vector<formats::TindrelTransferFileProgress>& list) {
        if (!firstDone && phase == "Finishing file" && list.size() == 2 && list[0].isComplete) {
          firstDone = true;
          relay_.addFault({"GET",
                           kPartPath,
                           FaultKind::reply,
                           503,
                           R"({"error":"Try later."})",
                           "application/json",
                           {},
                           1});
        }
      };
  std::size_t markersAtSync = 99;
  RecordedDurableFiles durable;
  durable.onWait = [&] { markersAtSync = markers().size(); };
  const auto engine = receiverSyncingWith(durable);
  EXPECT_THROW(engine->checkForFiles(code, failSecond, {}), TransferError);
  ASSERT_TRUE(firstDone);
  EXPECT_EQ(durable.waits, 1);
  EXPECT_EQ(markersAtSync, 0u);
  EXPECT_EQ(markers().size(), 1u)
      << "the file that arrived before the failure is not fetched again";
}

// A sync that fails (a disk that could not write the files back) leaves no marker, so nothing
// counts as received that may not be on disk; the downloads stay, and the next check restores
// from them without fetching anything again.
TEST_F(SyncedReceiverTest, AFailedSyncWritesNoMarkerAndTheNextCheckRestoresFromTheKeptDownloads) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path one = source("one.bin", 1000, 3);
  const fs::path two = source("two.bin", 70000, 4);
  sender_.engine->sendFiles(code, {one, two}, {}, {});

  RecordedDurableFiles durable;
  durable.onWait = [&] {
    throw formats::FileWriteError(EIO, "fsync", receiver_.engine->receivedFolder());
  };
  const auto failing = receiverSyncingWith(durable);
  try {
    failing->checkForFiles(code, {}, {});
    ADD_FAILURE() << "the check succeeded";
  } catch (const formats::FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::io_error);
  }
  EXPECT_THAT(markers(), IsEmpty());
  EXPECT_EQ(partials().size(), 2u);
  EXPECT_THAT(restoredFolders(), IsEmpty());

  const auto rangesBefore = rangesAsked().size();
  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(rangesAsked().size(), rangesBefore);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(one));
  EXPECT_EQ(testing::readFile(restored[1]), testing::readFile(two));
  EXPECT_EQ(markers().size(), 2u);
  EXPECT_THAT(partials(), IsEmpty());
}

// ---- resume

TEST_F(EngineRelayTest, ARetryAfterALaterPartFailedReusesThePackageAndResumesFromTheRelay) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path small = source("small.bin", 1000, 5);
  const fs::path large = source("large.bin", 200 * 1024, 6);

  // The second file's second part fails, once its first part is confirmed.
  bool armed = false;
  const StatusCallback failSecondPart = [&](const std::string& sentence) {
    if (!armed && sentence.starts_with("Sending file 2 of 2") && !sentence.ends_with(" 0%")) {
      armed = true;
      relay_.addFault({"PUT",
                       kPartPath,
                       FaultKind::reply,
                       503,
                       R"({"error":"Try later."})",
                       "application/json",
                       {},
                       1});
    }
  };
  EXPECT_THROW(sender_.engine->sendFiles(code, {small, large}, {}, failSecondPart), TransferError);
  const std::size_t putsBefore = countRequests("PUT", kPartPath);
  const std::size_t joinsBefore = countRequests("POST", "/api/sessions/.*/join");

  EXPECT_NO_THROW(
      sender_.engine->sendFiles(code, {small, large}, sent_.progress(), sent_.status()));
  const auto events = sent_.collapsed();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snapshot: Encrypting"), 0)
      << "neither package is sealed again";
  EXPECT_EQ(countRequests("POST", "/api/sessions/.*/join"), joinsBefore + 1);
  // 200 KiB makes a package of four 64 KiB parts; the relay already held the first.
  EXPECT_EQ(countRequests("PUT", kPartPath), putsBefore + 3);
  const auto statuses = sent_.statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "Preparing file 1 of 2") << "the delivered file makes no request";
  EXPECT_EQ(statuses[1], "Preparing file 2 of 2");
  const std::int64_t package = formats::estimatedPackageSize(200 * 1024);
  EXPECT_EQ(statuses[2], "Sending file 2 of 2 \u00B7 " +
                             std::to_string(static_cast<int>(kPart * 100.0 / package)) + "%");

  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(testing::readFile(restored[1]), testing::readFile(large));
}

TEST_F(EngineRelayTest, TheSameFileTwiceIsUploadedOnceAndASuccessfulSendKeepsNothingForLater) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path file = source("twice.bin", 3000);
  sender_.engine->sendFiles(code, {file, file}, sent_.progress(), {});
  EXPECT_EQ(countRequests("POST", "/api/sessions/[^/]*/files"), 1u);
  for (const auto& entry : sent_.lastFiles()) EXPECT_EQ(entry.phase, "Sent");

  sender_.engine->sendFiles(code, {file}, {}, {});
  EXPECT_EQ(countRequests("POST", "/api/sessions/[^/]*/files"), 2u)
      << "a finished send leaves no prepared package behind";
}

// ---- what the outgoing folder keeps

// On a real file system stopped as a power cut stops it, right after a check returned: every
// file it restored is there whole. Runs in the network lab, the only place with a mount
// namespace of its own.
class PowerCutLabRelayCheck : public EngineRelayTest {};

TEST_F(PowerCutLabRelayCheck, WhatACheckRestoredSurvivesAPowerCutRightAfterIt) {
  std::string whyNot;
  const auto scratch = testing::ScratchExt4::make(files_.path(), whyNot);
  if (!scratch) GTEST_SKIP() << whyNot;
  TindrelPairedCoreConfiguration configuration;
  configuration.origin = relay_.origin();
  configuration.work = scratch->root() / "work";
  configuration.partSize = kPart;
  auto engine =
      std::make_unique<TindrelPairedCore>(configuration, receiver_.http, receiver_.keychain);
  const std::string code = engine->makeReceiveCode();
  const std::vector<platform::Bytes> contents = {testing::patternBytes(1000, 5),
                                                 testing::patternBytes(5 * kPart + 3, 6)};
  sender_.engine->sendFiles(code, {source("one.bin", 1000, 5), source("two.bin", 5 * kPart + 3, 6)},
                            {}, {});
  scratch->settle();

  const auto restored = engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 2u);
  scratch->cutPower();
  engine.reset();
  scratch->remount();

  for (const fs::path& file : restored) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(file));
    const platform::Bytes bytes = testing::readFile(file);
    EXPECT_TRUE(bytes == contents[0] || bytes == contents[1]);
  }
}

class OutgoingFolderTest : public EngineRelayTest {
 protected:
  std::vector<std::string> outgoing() const {
    return testing::entryNames(sender_.work() / "outgoing");
  }
  // Sends `file` to `code` until the relay has confirmed its first part, then stops the send as
  // "Cancel" does; `meanwhile` runs while the send still uploads.
  void sendAndCancel(const std::string& code, const fs::path& file,
                     const std::function<void()>& meanwhile = {}) {
    std::stop_source cancel;
    const StatusCallback cancelAfterAPart = [&](const std::string& sentence) {
      if (cancel.stop_requested() || !sentence.starts_with("Sending file 1 of 1") ||
          sentence.ends_with(" 0%"))
        return;
      if (meanwhile) meanwhile();
      cancel.request_stop();
    };
    EXPECT_THROW(sender_.engine->sendFiles(code, {file}, {}, cancelAfterAPart, cancel.get_token()),
                 formats::CancellationError);
  }
};

// Fault pinned: a cancelled, failed or killed send left its package in the outgoing folder for
// good, since only the run that prepared it could resume it.
TEST_F(OutgoingFolderTest, PackagesAnEarlierRunPreparedAreRemovedAtTheNextStart) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sendAndCancel(code, source("large.bin", 200 * 1024));
  ASSERT_EQ(outgoing().size(), 1u);

  TindrelPairedCoreConfiguration configuration;
  configuration.origin = relay_.origin();
  configuration.work = sender_.work();
  TindrelPairedCore restarted(configuration, sender_.http, sender_.keychain);
  EXPECT_EQ(outgoing().size(), 1u) << "building the engine looks at no folder";
  restarted.removeAbandonedStaging();
  EXPECT_THAT(outgoing(), IsEmpty());
}

// The start-up removal, asked for while a send uploads, runs once that send has ended, and keeps
// what a retry of it resumes: the prepared package, uploaded from where the relay stopped.
TEST_F(OutgoingFolderTest, ACancelledSendStillResumesWithItsPackageAfterTheStartUpRemoval) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path file = source("large.bin", 200 * 1024, 7);
  // As an earlier run left it.
  const fs::path leftover =
      sender_.work() / "outgoing" / "Tindrel-0123456789abcdef0123456789abcdef.tindrel";
  bool sweptDuringTheSend = false;
  sendAndCancel(code, file, [&] {
    testing::writeFile(leftover, testing::patternBytes(100));
    std::thread([&] { sender_.engine->removeAbandonedStaging(); }).join();
    sweptDuringTheSend = !fs::exists(leftover);
  });
  EXPECT_FALSE(sweptDuringTheSend) << "nothing is removed while a send runs";
  EXPECT_FALSE(fs::exists(leftover)) << "the removal follows once the send has ended";
  ASSERT_EQ(outgoing().size(), 1u) << "the cancelled send's package is kept";

  const std::size_t putsBefore = countRequests("PUT", kPartPath);
  EXPECT_NO_THROW(sender_.engine->sendFiles(code, {file}, sent_.progress(), sent_.status()));
  const auto events = sent_.collapsed();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snapshot: Encrypting"), 0)
      << "the package is not sealed again";
  // 200 KiB makes a package of four 64 KiB parts; the relay already held the first.
  EXPECT_EQ(countRequests("PUT", kPartPath), putsBefore + 3);
  EXPECT_THAT(outgoing(), IsEmpty());

  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(file));
}

// Fault pinned: a file edited between two attempts left the package of its earlier state behind.
TEST_F(OutgoingFolderTest, AFileEditedBetweenTwoAttemptsKeepsOnlyItsNewerPackage) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path file = source("edited.bin", 200 * 1024, 1);
  sendAndCancel(code, file);
  const std::vector<std::string> earlier = outgoing();
  ASSERT_EQ(earlier.size(), 1u);

  testing::writeFile(file, testing::patternBytes(210 * 1024, 2));
  sendAndCancel(code, file);
  const std::vector<std::string> newer = outgoing();
  ASSERT_EQ(newer.size(), 1u) << "the earlier package stayed beside the newer one";
  EXPECT_NE(newer, earlier);

  EXPECT_NO_THROW(sender_.engine->sendFiles(code, {file}, {}, {}));
  EXPECT_THAT(outgoing(), IsEmpty());
}

TEST_F(EngineRelayTest, ACheckStoppedAfterItsFirstRangeResumesThereNextTime) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path file = source("big.bin", 200 * 1024);
  sender_.engine->sendFiles(code, {file}, {}, {});

  std::stop_source stop;
  const ProgressCallback stopAfterFirstRange =
      [&](const std::string& phase, const std::vector<formats::TindrelTransferFileProgress>& list) {
        if (phase == "Downloading" && !list.empty() && list[0].completedBytes >= kPart)
          stop.request_stop();
      };
  EXPECT_THROW(receiver_.engine->checkForFiles(code, stopAfterFirstRange, {}, stop.get_token()),
               formats::CancellationError);
  const auto incoming = receiver_.engine->receivedFolder() / "incoming";
  ASSERT_EQ(std::distance(fs::directory_iterator(incoming), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(fs::directory_iterator(incoming)->path()), static_cast<uintmax_t>(kPart));
  // The restore that followed the download is gone with it; only the partial file stays.
  EXPECT_EQ(testing::entryNames(receiver_.engine->receivedFolder()),
            std::vector<std::string>{"incoming"});

  const auto before = rangesAsked().size();
  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(file));
  ASSERT_GT(rangesAsked().size(), before);
  EXPECT_EQ(rangesAsked()[before],
            "bytes=" + std::to_string(kPart) + "-" + std::to_string(2 * kPart - 1));
}

// Fault: a stop that came once the last range was in, while the package was still being
// verified, threw the whole download away, and the next check fetched it all again.
TEST_F(EngineRelayTest, AStopWhileTheWholeDownloadIsVerifiedKeepsItAndTheNextCheckFetchesNothing) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path file = source("big.bin", 200 * 1024);
  sender_.engine->sendFiles(code, {file}, {}, {});
  const std::int64_t size = formats::estimatedPackageSize(200 * 1024);

  // The last range is written, and reported, before the reader may read it: the reader cannot
  // have verified the package yet, and meets the stop at the latest after its final record.
  std::stop_source stop;
  const ProgressCallback stopOnceDownloaded =
      [&](const std::string& phase, const std::vector<formats::TindrelTransferFileProgress>& list) {
        if (phase == "Downloading" && list.at(0).completedBytes == size) stop.request_stop();
      };
  EXPECT_THROW(receiver_.engine->checkForFiles(code, stopOnceDownloaded, {}, stop.get_token()),
               formats::CancellationError);
  const auto incoming = receiver_.engine->receivedFolder() / "incoming";
  ASSERT_EQ(testing::entryNames(incoming).size(), 1u) << "the download was thrown away";
  EXPECT_EQ(fs::file_size(fs::directory_iterator(incoming)->path()), static_cast<uintmax_t>(size));
  EXPECT_EQ(testing::entryNames(receiver_.engine->receivedFolder()),
            std::vector<std::string>{"incoming"})
      << "nothing was restored";

  const auto before = rangesAsked().size();
  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(file));
  EXPECT_EQ(rangesAsked().size(), before) << "the kept download was fetched again";
  EXPECT_TRUE(isEmptyFolder(incoming));
}

// Fault: a file whose first range failed left an empty partial download behind for good once
// the relay stopped listing it.
TEST_F(EngineRelayTest, APartialDownloadThatNoListedFileOwnsIsRemovedByTheNextCheck) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("withdrawn.bin", 3000)}, {}, {});
  relay_.addFault(
      {"GET", kPartPath, FaultKind::reply, 500, R"({"error":"busy"})", "application/json", {}, 1});
  EXPECT_ANY_THROW(receiver_.engine->checkForFiles(code, {}, {}));
  const auto incoming = receiver_.engine->receivedFolder() / "incoming";
  ASSERT_EQ(testing::entryNames(incoming).size(), 1u) << "the failed download left no partial";

  relay_.addFault({"GET",
                   "/api/sessions/[^/]*",
                   FaultKind::reply,
                   200,
                   R"({"files":[]})",
                   "application/json",
                   {},
                   1});
  EXPECT_THAT(receiver_.engine->checkForFiles(code, {}, {}), IsEmpty());
  EXPECT_TRUE(isEmptyFolder(incoming));
}

// Fault: staging folders of a restore killed midway stayed in the received folder for good.
TEST_F(EngineRelayTest, AnEngineOnAWorkFolderRemovesWhatAKilledRestoreLeftWhenAskedNotWhenBuilt) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("kept.bin", 3000)}, {}, {});
  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 1u);
  const fs::path killed =
      receiver_.engine->receivedFolder() / (".tindrel-" + formats::newUuidText());
  fs::create_directory(killed);
  formats::createEmptyFile(killed / ".receiving", formats::FileCompletion::unfinished);
  const fs::path killedWrite = receiver_.work() / (".tindrel-" + formats::newUuidText());
  fs::create_directory(killedWrite);
  testing::writeFile(killedWrite / "package", testing::patternBytes(100));

  core::TindrelPairedCoreConfiguration configuration;
  configuration.origin = relay_.origin();
  configuration.work = receiver_.work();
  core::TindrelPairedCore restarted(configuration, receiver_.http, receiver_.keychain);
  // Building the engine looks at no folder: that is left for after the window shows.
  EXPECT_TRUE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(killedWrite));

  restarted.removeAbandonedStaging();
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(killedWrite));
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(files_.path() / "kept.bin"));
}

// Fault: the removal of abandoned staging, once moved off the start, could run beside a restore
// and take the folder that restore was filling.
TEST_F(EngineRelayTest, ARestoreStagingWhileTheRemovalIsAskedKeepsItsFolderAndTheRemovalFollows) {
  const platform::Key256 secret = platform::randomKey256();
  const std::string code = "TD1C." + formats::encodeBase64Url(secret);
  // Several records, so the restore reports progress while its staging folder is open.
  const auto packages =
      sender_.engine->sendFiles(code, {source("large.bin", 3 * 1024 * 1024 + 5)}, {}, {});
  ASSERT_EQ(packages.size(), 1u);
  const fs::path received = receiver_.engine->receivedFolder();
  const fs::path killed = received / (".tindrel-" + formats::newUuidText());
  fs::create_directories(killed);
  formats::createEmptyFile(killed / ".receiving", formats::FileCompletion::unfinished);

  const auto liveStaging = [&] {
    std::vector<fs::path> live;
    for (const auto& entry : fs::directory_iterator(received)) {
      const fs::path path = entry.path();
      if (path != killed && path.filename().string().starts_with(".tindrel-") &&
          fs::exists(path / ".receiving"))
        live.push_back(path);
    }
    return live;
  };
  bool asked = false;
  bool keptWhileRunning = false;
  bool killedKeptWhileRunning = false;
  const core::ProgressCallback progress = [&](const std::string&, const auto&) {
    if (asked) return;
    const auto live = liveStaging();
    if (live.size() != 1) return;
    asked = true;
    std::thread([&] { receiver_.engine->removeAbandonedStaging(); }).join();
    keptWhileRunning = fs::exists(live.front() / ".receiving");
    killedKeptWhileRunning = fs::exists(killed);
  };

  const auto restored = receiver_.engine->openPackages(packages, secret, false, progress, {});
  ASSERT_TRUE(asked) << "the restore never reported progress with its staging folder open";
  EXPECT_TRUE(keptWhileRunning);
  EXPECT_TRUE(killedKeptWhileRunning) << "nothing may be removed while a restore stages";
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(files_.path() / "large.bin"));
  EXPECT_FALSE(fs::exists(killed)) << "the removal runs once the restore has ended";
}

// ---- a package that fails verification

struct RefusalCase {
  const char* name;
  // Where the package sealed for another code lies among three sent files.
  std::size_t forged;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedPackage : public EngineRelayTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // The ids of the files whose ranges were asked since request `from`, in the order asked.
  std::vector<std::string> fetchedSince(std::size_t from) const {
    std::vector<std::string> ids;
    const auto requests = relay_.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (!requests[i].headers.contains("Range")) continue;
      const std::string id = fs::path(requests[i].path).parent_path().filename().string();
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    return ids;
  }
};

// Fault: a package that failed verification ended every check before the files behind it, and
// since the relay keeps every file, each later check fetched and failed on it again: nothing
// sent to the code after it ever arrived.
TEST_P(RefusedPackage, IsRefusedOnceAndNeverKeepsTheOtherFilesFromArriving) {
  const std::size_t forged = GetParam().forged;
  const std::string code = receiver_.engine->makeReceiveCode();
  const std::string room = *formats::PairCode::parse(code).room;
  std::vector<fs::path> goods;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    const fs::path file = source(name, 2000 + 100 * i, static_cast<std::uint8_t>(10 + i));
    if (i == forged) {
      sender_.engine->sendFiles(sameRoomOtherSecret(code), {file}, {}, {});
    } else {
      sender_.engine->sendFiles(code, {file}, {}, {});
      goods.push_back(file);
    }
  }

  // The first check restores every good file, refuses the forged one and ends as failed.
  std::size_t before = relay_.requests().size();
  std::vector<fs::path> restored;
  try {
    receiver_.engine->checkForFiles(code, received_.progress(), received_.status());
    FAIL() << "the check succeeded";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(static_cast<const TransferError&>(error), TransferError::invalidPackage());
    restored = error.restored();
    // Shown to the user, as the model does.
    ASSERT_EQ(error.untold().size(), 1u);
    EXPECT_EQ(error.untold()[0].room, room);
    EXPECT_FALSE(error.untold()[0].record.told);
    receiver_.engine->refusalsTold(error.untold());
  }
  ASSERT_EQ(restored.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(testing::readFile(restored[i]), testing::readFile(goods[i]));
  }
  const std::vector<std::string> ids = fetchedSince(before);
  ASSERT_EQ(ids.size(), 3u) << "every file was fetched, the forged one twice in a row";
  std::size_t forgedRanges = 0;
  for (const auto& request : relay_.requests())
    if (request.headers.contains("Range") && request.path.find(ids[forged]) != std::string::npos)
      ++forgedRanges;
  EXPECT_EQ(forgedRanges, 2u) << "refused for good after a second whole fetch";
  const auto entries = received_.lastFiles();
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(entries[i].isComplete);
    EXPECT_EQ(entries[i].phase, i == forged ? "Could not verify" : "Restored");
    EXPECT_EQ(entries[i].restoredFile.has_value(), i != forged);
    EXPECT_EQ(
        receiver_.engine->readPairingFile(PairingStore::refusedName(room, ids[i])).has_value(),
        i == forged);
    EXPECT_EQ(receiver_.engine->readPairingFile(PairingStore::openedName(room, ids[i])).has_value(),
              i != forged);
  }
  EXPECT_EQ(received_.collapsed().back(), "snapshot: Could not verify")
      << "the check never reads as a success";
  EXPECT_TRUE(isEmptyFolder(receiver_.engine->receivedFolder() / "incoming"));

  // A second check fetches nothing and ends as if the forged file had never been listed.
  before = relay_.requests().size();
  received_.clear();
  EXPECT_EQ(receiver_.engine->checkForFiles(code, received_.progress(), received_.status()),
            restored);
  EXPECT_THAT(fetchedSince(before), IsEmpty());
  EXPECT_EQ(received_.lastFiles().size(), 2u);
  EXPECT_EQ(received_.collapsed().back(), "snapshot: Restored");

  // A file sent later arrives.
  const fs::path later = source("later.bin", 3000, 42);
  sender_.engine->sendFiles(code, {later}, {}, {});
  before = relay_.requests().size();
  const auto withLater = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(withLater.size(), 3u);
  EXPECT_EQ(std::vector<fs::path>(withLater.begin(), withLater.begin() + 2), restored);
  EXPECT_EQ(testing::readFile(withLater[2]), testing::readFile(later));
  EXPECT_EQ(fetchedSince(before).size(), 1u) << "only the later file was fetched";
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedPackage,
                         ::testing::Values(RefusalCase{"First", 0}, RefusalCase{"Between", 1},
                                           RefusalCase{"Last", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineRelayTest, APackageRefusedAloneEndsTheCheckWithTheReadersText) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(sameRoomOtherSecret(code), {source("forged.bin", 1500)}, {}, {});
  try {
    receiver_.engine->checkForFiles(code, {}, {});
    FAIL() << "the check succeeded";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The package was altered or created for a different pairing code.");
    EXPECT_THAT(error.restored(), IsEmpty());
    receiver_.engine->refusalsTold(error.untold());
  }
  EXPECT_EQ(testing::entryNames(receiver_.engine->receivedFolder()),
            std::vector<std::string>{"incoming"})
      << "nothing was restored";
  EXPECT_THAT(receiver_.engine->checkForFiles(code, {}, {}), IsEmpty());
}

// ---- the refusal table: only what the relay's own bytes prove is refused for good, and every
// refusal reaches the user once

constexpr char kRequestFailedText[] = "The wireless relay could not complete this request.";

// How one check ended.
struct Ended {
  std::vector<fs::path> restored;
  // The text of the refusal it ended with, or of any other failure.
  std::optional<std::string> refusal;
  std::optional<std::string> failure;
  // The refusal's text reached the user: no stop was asked, which the model would have shown
  // instead.
  bool shown = false;
};

class RefusalTable;

struct RefusalRow {
  const char* name;
  // A package sealed for another code lies in the inbox before the good one.
  bool forgedFirst;
  // Scripts what goes wrong and runs the checks it spoils, saying what each must end with.
  std::function<void(RefusalTable&)> trouble;
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class RefusalTable : public EngineRelayTest, public ::testing::WithParamInterface<RefusalRow> {
 public:
  // For the rows, which script it.
  using EngineRelayTest::receiver_;
  using EngineRelayTest::relay_;

  // 200 KiB: a package of four ranges, so faults can hit one range of several.
  static constexpr std::size_t kGoodSize = 200 * 1024;

  void SetUp() override {
    code_ = receiver_.engine->makeReceiveCode();
    room_ = *formats::PairCode::parse(code_).room;
    if (GetParam().forgedFirst)
      sender_.engine->sendFiles(sameRoomOtherSecret(code_), {source("forged.bin", 1500, 9)}, {},
                                {});
    good_ = source("good.bin", kGoodSize, 8);
    sender_.engine->sendFiles(code_, {good_}, {}, {});
    const std::vector<RemoteFile> listed = inbox();
    ASSERT_EQ(listed.size(), GetParam().forgedFirst ? 2u : 1u);
    goodFile_ = listed.back();
    if (GetParam().forgedFirst) forgedId_ = listed.front().id;
  }

  void TearDown() override { relay_.release(); }

  std::vector<RemoteFile> inbox() {
    PairingStore store(receiver_.work(), receiver_.keychain);
    RelayClient client(receiver_.http, relay_.origin(), store);
    const auto key = receiver_.engine->readPairingFile(PairingStore::receiverName(room_));
    return client.listSession(room_, *key, {}).files;
  }

  // Ends as the model ends a check: a refusal is shown, and then said to be told, unless a stop
  // was asked.
  Ended check(const StatusCallback& status = {}, std::stop_token stop = {},
              const ProgressCallback& progress = {}) {
    Ended ended;
    try {
      ended.restored = receiver_.engine->checkForFiles(code_, progress, status, stop);
    } catch (const RefusedPackageError& error) {
      ended.restored = error.restored();
      ended.refusal = error.errorDescription();
      ended.shown = !stop.stop_requested();
      if (ended.shown) receiver_.engine->refusalsTold(error.untold());
    } catch (const formats::CancellationError&) {
      ended.failure = "stopped";
    } catch (const std::exception& error) {
      ended.failure = error.what();
    }
    ended_.push_back(ended);
    return ended;
  }

  // The ranges of `id` asked since request `from`.
  std::vector<std::string> rangesOf(const std::string& id, std::size_t from = 0) const {
    std::vector<std::string> ranges;
    const auto requests = relay_.requests();
    for (std::size_t i = from; i < requests.size(); ++i)
      if (requests[i].headers.contains("Range") &&
          requests[i].path.find("/files/" + id + "/") != std::string::npos)
        ranges.push_back(requests[i].headers.at("Range"));
    return ranges;
  }

  std::string contentPathOf(const std::string& id) const {
    return "/api/sessions/[^/]*/files/" + id + "/content";
  }
  void failTheGoodFilesNextRangeOnce() {
    relay_.addFault(
        {"GET", contentPathOf(goodFile_.id), FaultKind::reply, 503, "", "text/plain", {}, 1});
  }
  std::string rangeHeader(std::int64_t first, std::int64_t last) const {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  }
  fs::path partialOf(const std::string& id) const {
    return receiver_.engine->receivedFolder() / "incoming" / (id + ".tindrel");
  }
  std::optional<PackageRefusal> recordOf(const RemoteFile& file) {
    PairingStore store(receiver_.work(), receiver_.keychain);
    return RefusedPackages(store, room_).find(file);
  }
  bool restoresTheGoodFile(const Ended& ended) const {
    return std::any_of(ended.restored.begin(), ended.restored.end(), [&](const fs::path& file) {
      return file.filename() == "good.bin" && testing::readFile(file) == testing::readFile(good_);
    });
  }

  std::string code_;
  std::string room_;
  fs::path good_;
  RemoteFile goodFile_;
  std::string forgedId_;
  std::vector<Ended> ended_;
};

TEST_P(RefusalTable, AGoodPackageArrivesAndOnlyASealedOneIsSkippedAfterItWasToldOnce) {
  GetParam().trouble(*this);

  const std::size_t before = relay_.requests().size();
  const Ended later = check();
  EXPECT_EQ(later.refusal, std::nullopt);
  EXPECT_EQ(later.failure, std::nullopt);
  EXPECT_TRUE(restoresTheGoodFile(later)) << "the good package never arrived";
  EXPECT_EQ(receiver_.engine->readPairingFile(PairingStore::refusedName(room_, goodFile_.id)),
            std::nullopt)
      << "a refusal of the good package, under whatever size, outlived its restore";
  EXPECT_TRUE(isEmptyFolder(receiver_.engine->receivedFolder() / "incoming"));
  if (!GetParam().forgedFirst) return;

  EXPECT_THAT(rangesOf(forgedId_, before), IsEmpty()) << "the sealed package is fetched again";
  const RemoteFile forged{forgedId_, inbox().front().size, 0, {}, {}};
  const auto record = recordOf(forged);
  ASSERT_TRUE(record);
  EXPECT_TRUE(RefusedPackages::isForGood(*record));
  EXPECT_TRUE(record->told);
  const auto told = std::count_if(ended_.begin(), ended_.end(), [](const Ended& ended) {
    return ended.shown && ended.refusal == TransferError::invalidPackage().errorDescription();
  });
  EXPECT_EQ(told, 1) << "the refusal reached the user once";
}

// Fault: a range answered with the whole file was written into the partial file before it was
// checked, and a check killed mid-reply left it there for the next one to refuse for good.
void killedDuringAWrongReply(RefusalTable& t, int status) {
  RelayDouble::Fault whole{
      "GET", t.contentPathOf(t.goodFile_.id), FaultKind::wholeFileHeld, status, "", "", {}, 1};
  whole.range = t.rangeHeader(kPart, 2 * kPart - 1);
  t.relay_.addFault(whole);
  // The check ends from the reply's header, while the relay still holds the rest of it: what
  // is on disk now is what a kill at this moment leaves.
  const Ended first = t.check();
  EXPECT_EQ(first.failure, RelayClient::kWrongPart);
  const std::string held = t.relay_.heldBytes(t.goodFile_.id);
  EXPECT_EQ(testing::readFile(t.partialOf(t.goodFile_.id)),
            platform::Bytes(held.begin(), held.begin() + kPart))
      << "the partial holds the first range and nothing of the wrong reply";
  t.relay_.release();
}

// A partial file damaged on this computer: its resumed download is refused, dropped and fetched
// whole, which counts for nothing.
void resumedPartialDamagedHere(RefusalTable& t, bool zeroedTailOnly) {
  const std::string held = t.relay_.heldBytes(t.goodFile_.id);
  platform::Bytes partial(held.begin(), held.begin() + 100'000);
  const std::size_t zeroFrom = zeroedTailOnly ? 30'000 : 0;
  std::fill(partial.begin() + static_cast<std::ptrdiff_t>(zeroFrom),
            partial.begin() + static_cast<std::ptrdiff_t>(zeroFrom + 70'000), 0);
  fs::create_directories(t.partialOf(t.goodFile_.id).parent_path());
  testing::writeFile(t.partialOf(t.goodFile_.id), partial);

  const std::size_t before = t.relay_.requests().size();
  const Ended first = t.check();
  EXPECT_EQ(first.refusal, std::nullopt);
  EXPECT_TRUE(t.restoresTheGoodFile(first));
  // The reader may refuse the partial's first bytes before the resumed range is even asked.
  const auto ranges = t.rangesOf(t.goodFile_.id, before);
  const auto whole = std::find(ranges.begin(), ranges.end(), t.rangeHeader(0, kPart - 1));
  ASSERT_NE(whole, ranges.end()) << "fetched whole";
  if (whole != ranges.begin()) {
    EXPECT_EQ(ranges.front(), t.rangeHeader(100'000, 100'000 + kPart - 1)) << "resumed before";
  }
}

// The next listing names the good file with `size` bytes.
void listTheGoodFileAs(RefusalTable& t, std::int64_t size) {
  t.relay_.addFault({"GET",
                     "/api/sessions/[^/]*",
                     FaultKind::reply,
                     200,
                     R"({"files":[{"id":")" + t.goodFile_.id + R"(","size":)" +
                         std::to_string(size) + R"(,"uploaded":)" + std::to_string(size) +
                         R"(,"complete":true,"direction":"incoming"}]})",
                     "application/json",
                     {},
                     1});
}

// A relay that believes the good file has `size` bytes answers two whole fetches by it.
void answerTheGoodFilesRangesAs(RefusalTable& t, std::int64_t size) {
  const std::string held = t.relay_.heldBytes(t.goodFile_.id);
  for (std::int64_t first = 0; first < size; first += kPart) {
    const std::int64_t last = std::min(first + kPart, size) - 1;
    RelayDouble::Fault range{
        "GET",
        t.contentPathOf(t.goodFile_.id),
        FaultKind::reply,
        206,
        held.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)),
        "application/octet-stream",
        {},
        2};
    range.range = t.rangeHeader(first, last);
    range.contentRange =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    t.relay_.addFault(range);
  }
}

// One flipped byte in the good file's second range, under correct headers, once.
void corruptTheGoodFilesSecondRangeOnce(RefusalTable& t) {
  RelayDouble::Fault flip{
      "GET", t.contentPathOf(t.goodFile_.id), FaultKind::flipByte, 0, "", "", {}, 1};
  flip.range = t.rangeHeader(kPart, 2 * kPart - 1);
  flip.flipAt = 100;
  t.relay_.addFault(flip);
}

const RefusalRow kRefusalRows[] = {
    {"KilledDuringAWrongReplyWith206", false,
     [](RefusalTable& t) { killedDuringAWrongReply(t, 206); }},
    {"KilledDuringAWrongReplyWith200", false,
     [](RefusalTable& t) { killedDuringAWrongReply(t, 200); }},
    {"ResumedPartialDamagedHere", false,
     [](RefusalTable& t) { resumedPartialDamagedHere(t, false); }},
    {"ResumedPartialWithAZeroedTail", false,
     [](RefusalTable& t) { resumedPartialDamagedHere(t, true); }},
    // The refused resumed download counts for nothing, so a whole fetch refused after it is only
    // the first: the second restores the file.
    {"ResumedPartialDamagedHereThenOneCorruptedRange", false,
     [](RefusalTable& t) {
       corruptTheGoodFilesSecondRangeOnce(t);
       resumedPartialDamagedHere(t, false);
     }},
    // One flipped byte under correct headers: the package is fetched whole again at once.
    {"OneCorruptedRange", false,
     [](RefusalTable& t) {
       corruptTheGoodFilesSecondRangeOnce(t);
       const Ended first = t.check();
       EXPECT_EQ(first.refusal, std::nullopt);
       EXPECT_TRUE(t.restoresTheGoodFile(first));
       const auto ranges = t.rangesOf(t.goodFile_.id);
       EXPECT_EQ(std::count(ranges.begin(), ranges.end(), t.rangeHeader(0, kPart - 1)), 2)
           << "fetched whole twice";
     }},
    // The listing says one byte less once: both whole fetches of that size are refused and told,
    // and the corrected listing is a new size.
    {"WrongListedSizeOnce", false,
     [](RefusalTable& t) {
       const std::int64_t size = t.goodFile_.size - 1;
       listTheGoodFileAs(t, size);
       answerTheGoodFilesRangesAs(t, size);
       const Ended first = t.check();
       EXPECT_EQ(first.failure, std::nullopt);
       EXPECT_EQ(first.refusal, TransferError::incomplete().errorDescription());
       EXPECT_THAT(first.restored, IsEmpty());
     }},
    // Fault: the refusal made under a wrongly listed size outlived the file's restore under the
    // right one, and was looked at before the restored file was: when the wrong size was listed
    // again, the restored file silently dropped out of the check's result.
    {"WrongListedSizeThenTheRightOneThenTheWrongOneAgain", false,
     [](RefusalTable& t) {
       const std::int64_t size = t.goodFile_.size - 1;
       listTheGoodFileAs(t, size);
       answerTheGoodFilesRangesAs(t, size);
       EXPECT_EQ(t.check().refusal, TransferError::incomplete().errorDescription());
       const Ended right = t.check();
       EXPECT_EQ(right.refusal, std::nullopt);
       EXPECT_TRUE(t.restoresTheGoodFile(right));
       EXPECT_EQ(
           t.receiver_.engine->readPairingFile(PairingStore::refusedName(t.room_, t.goodFile_.id)),
           std::nullopt)
           << "the refusal under the wrong size outlived the restore";

       listTheGoodFileAs(t, size);
       const std::size_t before = t.relay_.requests().size();
       const Ended again = t.check();
       EXPECT_EQ(again.refusal, std::nullopt);
       EXPECT_EQ(again.failure, std::nullopt);
       EXPECT_TRUE(t.restoresTheGoodFile(again)) << "the restored file dropped out";
       EXPECT_THAT(t.rangesOf(t.goodFile_.id, before), IsEmpty());
     }},
    // A restored file is found before any refusal is looked at, which keeps a record an earlier
    // version left beside it harmless: refused for good and told under a size the relay once
    // listed wrongly, it must not drop the file when that size is listed again.
    {"RestoredThenARecordLeftUnderAnotherSizeThenThatSizeListedAgain", false,
     [](RefusalTable& t) {
       EXPECT_TRUE(t.restoresTheGoodFile(t.check()));
       const std::int64_t size = t.goodFile_.size - 1;
       const PackageRefusal left{size, RefusedPackages::kWholeFetchesForGood, true,
                                 TransferError::incomplete().errorDescription()};
       const auto leave = [&t](const std::optional<PackageRefusal>& record) {
         PairingStore store(t.receiver_.work(), t.receiver_.keychain);
         if (record)
           RefusedPackages(store, t.room_).remember(t.goodFile_.id, *record);
         else
           RefusedPackages(store, t.room_).forget(t.goodFile_.id);
       };
       leave(left);
       ASSERT_EQ(t.recordOf(RemoteFile{t.goodFile_.id, size, size, {}, {}}), left);

       listTheGoodFileAs(t, size);
       const std::size_t before = t.relay_.requests().size();
       const Ended again = t.check();
       EXPECT_EQ(again.refusal, std::nullopt);
       EXPECT_EQ(again.failure, std::nullopt);
       EXPECT_TRUE(t.restoresTheGoodFile(again)) << "the restored file dropped out";
       EXPECT_THAT(t.rangesOf(t.goodFile_.id, before), IsEmpty());
       // The record is the earlier version's, not one this version let outlive a restore.
       leave(std::nullopt);
     }},
    // A format this version cannot read is told but never remembered.
    {"NewerFormatByte", false,
     [](RefusalTable& t) {
       RelayDouble::Fault newer{
           "GET", t.contentPathOf(t.goodFile_.id), FaultKind::flipByte, 0, "", "", {}, 2};
       newer.range = t.rangeHeader(0, kPart - 1);
       newer.flipAt = 7;
       newer.flipMask = 0x03;
       t.relay_.addFault(newer);
       const Ended first = t.check();
       EXPECT_EQ(first.refusal, TransferError::unsupportedPackage().errorDescription());
       EXPECT_EQ(t.recordOf(t.goodFile_), std::nullopt);
     }},
    {"SealedForAnotherCode", true,
     [](RefusalTable& t) {
       const Ended first = t.check();
       EXPECT_EQ(first.refusal, TransferError::invalidPackage().errorDescription());
       EXPECT_TRUE(t.restoresTheGoodFile(first));
       EXPECT_EQ(t.rangesOf(t.forgedId_).size(), 2u) << "refused for good after two whole fetches";
     }},
    // Fault: a refusal followed in the same check by another failure was written as refused and
    // then lost: the next check passed it by silently and read as a plain success.
    {"SealedForAnotherCodeThenA503", true,
     [](RefusalTable& t) {
       t.failTheGoodFilesNextRangeOnce();
       EXPECT_EQ(t.check().failure, kRequestFailedText);
       const Ended second = t.check();
       EXPECT_EQ(second.refusal, TransferError::invalidPackage().errorDescription());
       EXPECT_TRUE(t.restoresTheGoodFile(second));
     }},
    // Fault: a stop that came after the check's last look at it showed "Transfer stopped." in
    // place of the refusal, which still counted as told: no check ever said it.
    {"SealedForAnotherCodeThenA503ThenALateStop", true,
     [](RefusalTable& t) {
       t.failTheGoodFilesNextRangeOnce();
       EXPECT_EQ(t.check().failure, kRequestFailedText);
       std::stop_source stop;
       const ProgressCallback stopOnceRestored =
           [&](const std::string&, const std::vector<formats::TindrelTransferFileProgress>& files) {
             if (files.size() == 2 && files[1].phase == "Restored") stop.request_stop();
           };
       const Ended stopped = t.check({}, stop.get_token(), stopOnceRestored);
       EXPECT_EQ(stopped.refusal, TransferError::invalidPackage().errorDescription())
           << "the stop came after the check's last look at it";
       EXPECT_FALSE(stopped.shown);
       EXPECT_TRUE(t.restoresTheGoodFile(stopped));
       const Ended next = t.check();
       EXPECT_EQ(next.refusal, TransferError::invalidPackage().errorDescription());
       EXPECT_TRUE(next.shown);
       EXPECT_TRUE(t.restoresTheGoodFile(next));
     }},
    {"SealedForAnotherCodeThenACutConnection", true,
     [](RefusalTable& t) {
       RelayDouble::Fault cut{"GET",
                              t.contentPathOf(t.goodFile_.id),
                              FaultKind::dropMidBody,
                              206,
                              std::string(static_cast<std::size_t>(kPart), 'x'),
                              "application/octet-stream",
                              {},
                              1};
       cut.contentRange =
           "bytes 0-" + std::to_string(kPart - 1) + "/" + std::to_string(t.goodFile_.size);
       t.relay_.addFault(cut);
       EXPECT_TRUE(t.check().failure);
       const Ended second = t.check();
       EXPECT_EQ(second.refusal, TransferError::invalidPackage().errorDescription());
       EXPECT_TRUE(t.restoresTheGoodFile(second));
     }},
    {"SealedForAnotherCodeThenAStop", true,
     [](RefusalTable& t) {
       std::stop_source stop;
       const StatusCallback stopAtTheGoodOne = [&](const std::string& sentence) {
         if (sentence == "Downloading package 2 of 2") stop.request_stop();
       };
       EXPECT_EQ(t.check(stopAtTheGoodOne, stop.get_token()).failure, "stopped");
       const Ended second = t.check();
       EXPECT_EQ(second.refusal, TransferError::invalidPackage().errorDescription());
       EXPECT_TRUE(t.restoresTheGoodFile(second));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusalTable, ::testing::ValuesIn(kRefusalRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineRelayTest, EveryRefusedPackagesTextIsToldWithEachDistinctTextOnce) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const std::string other = sameRoomOtherSecret(code);
  sender_.engine->sendFiles(other, {source("forged1.bin", 1500, 1)}, {}, {});
  sender_.engine->sendFiles(other, {source("forged2.bin", 1600, 2)}, {}, {});
  sender_.engine->sendFiles(code, {source("newer.bin", 1700, 3)}, {}, {});
  // Every fetch of the third package carries a newer format byte.
  RelayDouble::Fault newer{"GET", kPartPath, FaultKind::flipByte, 0, "", "", {}, -1};
  newer.range = "bytes=0-" + std::to_string(formats::estimatedPackageSize(1700) - 1);
  newer.flipAt = 7;
  newer.flipMask = 0x03;
  relay_.addFault(newer);
  try {
    receiver_.engine->checkForFiles(code, {}, {});
    FAIL() << "the check succeeded";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(error.errorDescription(), TransferError::invalidPackage().errorDescription() + " " +
                                            TransferError::unsupportedPackage().errorDescription());
    EXPECT_EQ(error.untold().size(), 2u)
        << "the package this version cannot read is not remembered";
    receiver_.engine->refusalsTold(error.untold());
  }
  // The sealed packages are told and passed by; the one this version cannot read is tried and
  // told again.
  try {
    receiver_.engine->checkForFiles(code, {}, {});
    FAIL() << "the check succeeded";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(static_cast<const TransferError&>(error), TransferError::unsupportedPackage());
  }
}

// Fault: a new code dropped the refusals of the earlier one, and a package refused under an
// earlier code was never told at all: nothing checked that room any more.
TEST_F(EngineRelayTest, ARefusalUnderAnEarlierCodeIsToldOnceAsUnderTheCurrentOne) {
  const std::string first = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(sameRoomOtherSecret(first), {source("told.bin", 1500)}, {}, {});
  try {
    receiver_.engine->checkForFiles(first, {}, {});
    FAIL() << "the check succeeded";
  } catch (const RefusedPackageError& error) {
    receiver_.engine->refusalsTold(error.untold());
  }
  const std::string second = receiver_.engine->makeReceiveCode();
  // Sent to the first code after the second was made, and refused under the first's secret.
  sender_.engine->sendFiles(sameRoomOtherSecret(first), {source("later.bin", 1700)}, {}, {});

  std::vector<UntoldRefusal> untold;
  try {
    receiver_.engine->checkForFiles(second, {}, {});
    FAIL() << "the refusal under the earlier code was not told";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(static_cast<const TransferError&>(error), TransferError::invalidPackage());
    EXPECT_THAT(error.restored(), IsEmpty());
    untold = error.untold();
  }
  ASSERT_EQ(untold.size(), 1u) << "only the package not told before";
  EXPECT_EQ(untold[0].room, *formats::PairCode::parse(first).room);
  receiver_.engine->refusalsTold(untold);

  const auto rangesBefore = rangesAsked().size();
  EXPECT_THAT(receiver_.engine->checkForFiles(second, {}, {}), IsEmpty());
  EXPECT_EQ(rangesAsked().size(), rangesBefore) << "told packages are passed by unfetched";
}

// Fault: "New code" stranded whatever waited for the earlier code, and what a sender still
// holding that code sent later: checks read only the newest code's room.
TEST_F(EngineRelayTest, FilesSentToAnEarlierCodeArriveAtACheckOfTheNewOne) {
  const std::string first = receiver_.engine->makeReceiveCode();
  const fs::path waiting = source("waiting.bin", 3000, 5);
  sender_.engine->sendFiles(first, {waiting}, {}, {});
  const std::string second = receiver_.engine->makeReceiveCode();
  ASSERT_EQ(receiver_.engine->currentReceiveCode(CodeKind::wireless), second);

  auto restored = receiver_.engine->checkForFiles(second, received_.progress(), {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].filename(), "waiting.bin");
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(waiting));
  EXPECT_EQ(received_.collapsed().back(), "snapshot: Restored");

  const fs::path later = source("later.bin", 2500, 6);
  const fs::path current = source("current.bin", 2000, 7);
  sender_.engine->sendFiles(first, {later}, {}, {});
  sender_.engine->sendFiles(second, {current}, {}, {});
  const std::string firstRoom = "/api/sessions/" + *formats::PairCode::parse(first).room;
  const std::string secondRoom = "/api/sessions/" + *formats::PairCode::parse(second).room;
  const auto listingsBefore =
      std::pair(relay_.count("GET", firstRoom), relay_.count("GET", secondRoom));
  restored = receiver_.engine->checkForFiles(second, {}, {});
  ASSERT_EQ(restored.size(), 3u);
  EXPECT_EQ(restored[0].filename(), "current.bin") << "the current code's files come first";
  EXPECT_EQ(restored[1].filename(), "waiting.bin");
  EXPECT_EQ(restored[2].filename(), "later.bin");
  EXPECT_EQ(testing::readFile(restored[2]), testing::readFile(later));
  EXPECT_EQ(relay_.count("GET", firstRoom), listingsBefore.first + 1) << "one listing per room";
  EXPECT_EQ(relay_.count("GET", secondRoom), listingsBefore.second + 1);
}

// Fault: a room the relay had dropped would have failed every later check with the relay's
// "no such session" for a code the user no longer sees.
TEST_F(EngineRelayTest, AnEarlierRoomTheRelayNoLongerKnowsIsLetGoQuietly) {
  const std::string first = receiver_.engine->makeReceiveCode();
  const std::string firstRoom = *formats::PairCode::parse(first).room;
  sender_.engine->sendFiles(first, {source("old.bin", 1000, 2)}, {}, {});
  ASSERT_EQ(receiver_.engine->checkForFiles(first, {}, {}).size(), 1u);
  const std::string second = receiver_.engine->makeReceiveCode();
  const std::string secondRoom = *formats::PairCode::parse(second).room;
  sender_.engine->sendFiles(second, {source("new.bin", 1200, 3)}, {}, {});
  relay_.addFault({"GET",
                   "/api/sessions/" + firstRoom,
                   FaultKind::reply,
                   404,
                   R"({"error":"This session no longer exists."})",
                   "application/json",
                   {},
                   -1});

  received_.clear();
  const auto restored = receiver_.engine->checkForFiles(second, received_.progress(), {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].filename(), "new.bin");
  EXPECT_EQ(received_.collapsed().back(), "snapshot: Restored");

  EXPECT_EQ(receiver_.engine->readPairingFile(PairingStore::receiverName(firstRoom)), std::nullopt);
  const auto earlier = receiver_.engine->readPairingFile("earlier-wireless");
  EXPECT_TRUE(!earlier || earlier->find(firstRoom) == std::string::npos);
  for (const auto& name : testing::entryNames(receiver_.work() / "pairing"))
    EXPECT_EQ(name.find(firstRoom), std::string::npos) << name;
  EXPECT_TRUE(receiver_.engine->readPairingFile(PairingStore::receiverName(secondRoom)));
  const auto names = testing::entryNames(receiver_.work() / "pairing");
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const std::string& name) {
                            return name.starts_with(PairingStore::openedName(secondRoom, ""));
                          }),
            1)
      << "the current room's marker stays";
  EXPECT_EQ(receiver_.engine->currentReceiveCode(CodeKind::wireless), second);

  const auto listingsBefore = relay_.count("GET", "/api/sessions/" + firstRoom);
  EXPECT_EQ(receiver_.engine->checkForFiles(second, {}, {}).size(), 1u);
  EXPECT_EQ(relay_.count("GET", "/api/sessions/" + firstRoom), listingsBefore)
      << "a room let go is not asked again";
}

TEST_F(EngineRelayTest, AnEarlierRoomTheRelayRefusesToListIsToldAfterTheOthersArrived) {
  const std::string first = receiver_.engine->makeReceiveCode();
  const std::string firstRoom = *formats::PairCode::parse(first).room;
  const std::string second = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(second, {source("new.bin", 1200, 3)}, {}, {});
  relay_.addFault(
      {"GET", "/api/sessions/" + firstRoom, FaultKind::reply, 500, "", "text/plain", {}, 1});
  // What a stopped download of a file in the unlisted room left, to be resumed.
  const fs::path partial =
      receiver_.engine->receivedFolder() / "incoming" / "file_0123456789abcdef.tindrel";
  fs::create_directories(partial.parent_path());
  testing::writeFile(partial, testing::patternBytes(100, 1));
  try {
    receiver_.engine->checkForFiles(second, {}, {});
    FAIL() << "the check hid the relay's refusal";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(error.errorDescription(), RelayClient::kRequestFailed);
    ASSERT_EQ(error.restored().size(), 1u);
    EXPECT_EQ(error.restored()[0].filename(), "new.bin");
    EXPECT_THAT(error.untold(), IsEmpty());
  }
  EXPECT_TRUE(receiver_.engine->readPairingFile(PairingStore::receiverName(firstRoom)))
      << "a room the relay still knows is kept";
  EXPECT_TRUE(fs::exists(partial)) << "a partial download the unlisted room may own is kept";
  EXPECT_EQ(receiver_.engine->checkForFiles(second, {}, {}).size(), 1u);
}

TEST_F(EngineRelayTest, TheCurrentRoomUnknownToTheRelayFailsTheCheckAndKeepsItsKey) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const std::string room = *formats::PairCode::parse(code).room;
  relay_.addFault({"GET",
                   "/api/sessions/" + room,
                   FaultKind::reply,
                   404,
                   R"({"error":"This session no longer exists."})",
                   "application/json",
                   {},
                   1});
  try {
    receiver_.engine->checkForFiles(code, {}, {});
    FAIL() << "the check succeeded";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), "This session no longer exists.");
  }
  EXPECT_TRUE(receiver_.engine->readPairingFile(PairingStore::receiverName(room)));
  EXPECT_EQ(receiver_.engine->currentReceiveCode(CodeKind::wireless), code);
}

// Fault: when the keychain lost the current relay code's receiver key, the code was still
// offered, and senders were told "Files sent" for files no check could ever fetch.
TEST_F(EngineRelayTest, ARelayCodeWhoseReceiverKeyIsGoneIsNotOffered) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const std::string room = *formats::PairCode::parse(code).room;
  receiver_.keychain.remove(std::string(PairingStore::kKeychainService),
                            PairingStore::receiverName(room));
  EXPECT_EQ(receiver_.engine->currentReceiveCode(CodeKind::wireless), std::nullopt);
  const std::string fresh = receiver_.engine->makeReceiveCode();
  EXPECT_NE(fresh, code);
  EXPECT_EQ(receiver_.engine->currentReceiveCode(CodeKind::wireless), fresh);
}

// Fault: a code pushed off the kept earlier ones (the seventeenth "New code" in a row) let its
// room go at once, and the files already waiting there never arrived.
TEST_F(EngineRelayTest, ACodePushedOffTheKeptOnesIsListedOnceMoreAndLetGoOnceItsFilesArrived) {
  const std::string oldest = receiver_.engine->makeReceiveCode();
  const std::string oldestRoom = *formats::PairCode::parse(oldest).room;
  const fs::path waiting = source("waiting.bin", 1500, 4);
  sender_.engine->sendFiles(oldest, {waiting}, {}, {});
  for (std::size_t i = 0; i < ReceiveCodes::kKeptWireless; ++i) receiver_.engine->makeReceiveCode();
  const std::string current = receiver_.engine->makeReceiveCode();
  EXPECT_TRUE(receiver_.engine->readPairingFile(PairingStore::receiverName(oldestRoom)))
      << "kept until a check has listed it once more";

  const std::string oldestListing = "/api/sessions/" + oldestRoom;
  const auto restored = receiver_.engine->checkForFiles(current, {}, {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(waiting));
  EXPECT_EQ(relay_.count("GET", oldestListing), 1u);

  // Only now does it go, with its key and its markers.
  EXPECT_EQ(receiver_.engine->readPairingFile(PairingStore::receiverName(oldestRoom)),
            std::nullopt);
  const auto earlier = ReceiveCodes::decode(*receiver_.engine->readPairingFile("earlier-wireless"));
  EXPECT_EQ(earlier.size(), ReceiveCodes::kKeptWireless);
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), oldest), 0);
  for (const auto& name : testing::entryNames(receiver_.work() / "pairing"))
    EXPECT_EQ(name.find(oldestRoom), std::string::npos) << name;

  const auto requestsBefore = relay_.requests().size();
  EXPECT_THAT(receiver_.engine->checkForFiles(current, {}, {}), IsEmpty());
  EXPECT_EQ(relay_.requests().size(), requestsBefore + ReceiveCodes::kKeptWireless + 1)
      << "one listing for each kept room and the current one";
  EXPECT_EQ(relay_.count("GET", oldestListing), 1u);
}

TEST_F(EngineRelayTest, ACodePushedOffStaysWhileItsRoomCannotBeListed) {
  const std::string oldest = receiver_.engine->makeReceiveCode();
  const std::string oldestRoom = *formats::PairCode::parse(oldest).room;
  sender_.engine->sendFiles(oldest, {source("waiting.bin", 1500, 4)}, {}, {});
  for (std::size_t i = 0; i <= ReceiveCodes::kKeptWireless; ++i)
    receiver_.engine->makeReceiveCode();
  const std::string current = *receiver_.engine->currentReceiveCode(CodeKind::wireless);
  relay_.addFault(
      {"GET", "/api/sessions/" + oldestRoom, FaultKind::reply, 503, "", "text/plain", {}, 1});
  EXPECT_THROW(receiver_.engine->checkForFiles(current, {}, {}), RefusedPackageError);
  EXPECT_TRUE(receiver_.engine->readPairingFile(PairingStore::receiverName(oldestRoom)));
  ASSERT_EQ(receiver_.engine->checkForFiles(current, {}, {}).size(), 1u);
  EXPECT_EQ(receiver_.engine->readPairingFile(PairingStore::receiverName(oldestRoom)),
            std::nullopt);
}

// Fault: one failed keychain read at "New code" emptied the kept earlier codes, and the files
// sent to them never arrived; a check that could not read them said nothing.
TEST_F(EngineRelayTest, AKeychainThatFailsOneReadLosesNoCodeAndTheCheckTellsIt) {
  testing::TempDir dir;
  testing::ScriptedKeychain keychain;
  platform::http::CurlHttpClient http(relay_.clientOptions());
  TindrelPairedCoreConfiguration configuration;
  configuration.origin = relay_.origin();
  configuration.work = dir.path() / "work";
  configuration.partSize = kPart;
  TindrelPairedCore engine(configuration, http, keychain);
  const std::string first = engine.makeReceiveCode();
  sender_.engine->sendFiles(first, {source("old.bin", 1000, 2)}, {}, {});
  const std::string second = engine.makeReceiveCode();
  sender_.engine->sendFiles(second, {source("new.bin", 1200, 3)}, {}, {});
  const std::size_t items = keychain.size();

  keychain.failReads("earlier-wireless");
  try {
    engine.makeReceiveCode();
    FAIL() << "a code was made beside codes it could not keep";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), TindrelPairedCore::kCodeNotMade);
  }
  EXPECT_EQ(keychain.failedReads(), 1);
  EXPECT_EQ(engine.currentReceiveCode(CodeKind::wireless), second);
  EXPECT_EQ(keychain.size(), items) << "the unmade code's receiver key is not left behind";

  keychain.failReads("earlier-wireless");
  try {
    engine.checkForFiles(second, {}, {});
    FAIL() << "the check hid that the earlier codes were not read";
  } catch (const RefusedPackageError& error) {
    EXPECT_EQ(error.errorDescription(), TindrelPairedCore::kEarlierCodesUnread);
    ASSERT_EQ(error.restored().size(), 1u);
    EXPECT_EQ(error.restored()[0].filename(), "new.bin");
  }
  const auto restored = engine.checkForFiles(second, {}, {});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[1].filename(), "old.bin");
}

// Fault: an earlier room whose listing failed at the transport (a dropped connection) failed
// the whole check, and the current code's files did not arrive until the fault went. A cut
// download from an earlier room is passed by the same way.
TEST_F(EngineRelayTest, AnEarlierRoomCutOffAtTheTransportIsToldAfterTheOtherFilesArrived) {
  for (const bool cutTheDownload : {false, true}) {
    SCOPED_TRACE(cutTheDownload ? "download" : "listing");
    Device receiver(relay_, kPart);
    const std::string first = receiver.engine->makeReceiveCode();
    sender_.engine->sendFiles(first, {source("old.bin", 1000, 2)}, {}, {});
    const std::string second = receiver.engine->makeReceiveCode();
    const std::string secondRoom = *formats::PairCode::parse(second).room;
    sender_.engine->sendFiles(second, {source("middle.bin", 1100, 3)}, {}, {});
    const std::string third = receiver.engine->makeReceiveCode();
    sender_.engine->sendFiles(third, {source("new.bin", 1200, 4)}, {}, {});
    if (cutTheDownload) {
      const std::int64_t size = formats::estimatedPackageSize(1100);
      RelayDouble::Fault cut{"GET",
                             "/api/sessions/" + secondRoom + "/files/.*/content",
                             FaultKind::dropMidBody,
                             206,
                             std::string(static_cast<std::size_t>(size), 'x'),
                             "application/octet-stream",
                             {},
                             1};
      cut.contentRange = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
      relay_.addFault(cut);
    } else {
      relay_.addFault({"GET",
                       "/api/sessions/" + secondRoom,
                       FaultKind::dropMidBody,
                       200,
                       std::string(4096, ' '),
                       "application/json",
                       {},
                       1});
    }
    try {
      receiver.engine->checkForFiles(third, {}, {});
      FAIL() << "the check hid the failure";
    } catch (const RefusedPackageError& error) {
      EXPECT_FALSE(error.errorDescription().empty());
      ASSERT_EQ(error.restored().size(), 2u);
      EXPECT_EQ(error.restored()[0].filename(), "new.bin");
      EXPECT_EQ(error.restored()[1].filename(), "old.bin") << "a room after the failed one";
      EXPECT_THAT(error.untold(), IsEmpty());
    }
    EXPECT_TRUE(receiver.engine->readPairingFile(PairingStore::receiverName(secondRoom)));
    const auto restored = receiver.engine->checkForFiles(third, {}, {});
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored[1].filename(), "middle.bin");
    EXPECT_EQ(testing::readFile(restored[1]), testing::readFile(files_.path() / "middle.bin"));
  }
}

// Fault: a held listing of an earlier room held the whole check, the current code's files with
// it, for as long as the relay kept it.
TEST_F(EngineRelayTest, AHeldEarlierListingDoesNotHoldBackTheCurrentFiles) {
  const std::string first = receiver_.engine->makeReceiveCode();
  const std::string firstRoom = *formats::PairCode::parse(first).room;
  sender_.engine->sendFiles(first, {source("old.bin", 1000, 2)}, {}, {});
  const std::string second = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(second, {source("new.bin", 1200, 3)}, {}, {});
  relay_.addFault({"GET", "/api/sessions/" + firstRoom, FaultKind::hold, 0, "", "", {}, 1});

  // The earlier room's listing is let go only once the current file has been restored: until
  // then its file must not even be in the check's list.
  std::optional<std::size_t> listedWhenRestored;
  const ProgressCallback progress =
      [&](const std::string&, const std::vector<formats::TindrelTransferFileProgress>& files) {
        const bool newRestored = std::any_of(files.begin(), files.end(), [](const auto& entry) {
          return entry.name == "new.bin" && entry.phase == "Restored";
        });
        if (newRestored && !listedWhenRestored) {
          listedWhenRestored = files.size();
          relay_.release();
        }
      };
  const auto restored = receiver_.engine->checkForFiles(second, progress, {});
  ASSERT_EQ(listedWhenRestored, 1u) << "the current file waited for the earlier room's listing";
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].filename(), "new.bin");
  EXPECT_EQ(restored[1].filename(), "old.bin");
}

// Fault: the restore that overlaps the download passed on only its newest report, so
// "Verifying" jumped from half-way to the end in one step.
TEST_F(EngineRelayTest, VerifyingRisesAsThePackageIsRead) {
  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("large.bin", 4 * 1024 * 1024 + 7)}, {}, {});
  std::vector<std::int64_t> verifying;
  std::int64_t total = 0;
  receiver_.engine->checkForFiles(
      code,
      [&](const std::string& phase,
          const std::vector<formats::TindrelTransferFileProgress>& files) {
        if (phase == "Verifying") verifying.push_back(files.at(0).completedBytes);
        if (!files.empty()) total = files[0].totalBytes;
      },
      {});
  ASSERT_GE(verifying.size(), 5u) << "the header and every body record";
  EXPECT_EQ(verifying.front(), total / 2) << "verifying starts half-way";
  for (std::size_t i = 1; i < verifying.size(); ++i) EXPECT_LT(verifying[i - 1], verifying[i]);
}

// ---- refusals before any work

TEST_F(EngineRelayTest, SendingToThisDevicesOwnCodeIsRefusedAfterTheFirstSnapshot) {
  const std::string relayCode = sender_.engine->makeReceiveCode();
  const std::string cableCode = "TD1C." + formats::encodeBase64Url(platform::randomKey256());
  sender_.engine->storeCableReceiveCode(cableCode);
  const fs::path file = source("mine.bin", 100);

  for (const std::string& code : {relayCode, cableCode}) {
    CallbackLog log;
    try {
      sender_.engine->sendFiles(code, {file}, log.progress(), log.status());
      FAIL() << code;
    } catch (const TransferError& error) {
      EXPECT_EQ(error.errorDescription(), kOwnCode);
    }
    EXPECT_THAT(log.events(), ElementsAre("snapshot: Preparing files"));
  }
  EXPECT_EQ(countRequests("POST", "/api/sessions/.*/join"), 0u);
}

TEST_F(EngineRelayTest, ACheckNeedsThisDevicesCurrentRelayCode) {
  const std::string older = receiver_.engine->makeReceiveCode();
  const std::string current = receiver_.engine->makeReceiveCode();
  const std::string foreign = sender_.engine->makeReceiveCode();
  const std::string cable = "TD1C." + formats::encodeBase64Url(platform::randomKey256());
  const std::size_t requestsBefore = relay_.requests().size();

  for (const std::string& code : {older, foreign, cable}) {
    try {
      receiver_.engine->checkForFiles(code, received_.progress(), {});
      FAIL() << code;
    } catch (const TransferError& error) {
      EXPECT_EQ(error.errorDescription(), TindrelPairedCore::kNoReceiveCode);
    }
  }
  EXPECT_EQ(relay_.requests().size(), requestsBefore);
  EXPECT_THAT(received_.events(), IsEmpty());
  EXPECT_NO_THROW(receiver_.engine->checkForFiles(current, {}, {}));
}

TEST_F(EngineRelayTest, AnEmptyFileListIsRefusedWithoutTakingTheSendingFlag) {
  const std::string code = receiver_.engine->makeReceiveCode();
  try {
    sender_.engine->sendFiles(code, {}, {}, {});
    FAIL();
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), TindrelPairedCore::kNoFiles);
  }
  EXPECT_NO_THROW(sender_.engine->sendFiles(code, {source("after.bin", 10)}, {}, {}));
}

TEST_F(EngineRelayTest, ASecondSendOrCheckWhileOneRunsIsRefusedAndTheFirstCompletes) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path file = source("held.bin", 100);
  relay_.addFault({"POST", "/api/sessions/.*/join", FaultKind::hold, 0, "", "", {}, 1});
  auto first = std::async(std::launch::async,
                          [&] { return sender_.engine->sendFiles(code, {file}, {}, {}); });
  ASSERT_TRUE(relay_.waitForRequests("POST", "/api/sessions/.*/join"));

  for (const auto& files : {std::vector<fs::path>{file}, std::vector<fs::path>{}}) {
    for (const std::string& attempt : {code, std::string("not a code")}) {
      try {
        sender_.engine->sendFiles(attempt, files, {}, {});
        FAIL();
      } catch (const TransferError& error) {
        EXPECT_EQ(error.errorDescription(), TindrelPairedCore::kAlreadySending);
      }
    }
  }
  relay_.release();
  EXPECT_NO_THROW(first.get());

  relay_.rearmHolds();
  relay_.addFault({"GET", "/api/sessions/[^/]*", FaultKind::hold, 0, "", "", {}, 1});
  auto check =
      std::async(std::launch::async, [&] { return receiver_.engine->checkForFiles(code, {}, {}); });
  ASSERT_TRUE(relay_.waitForRequests("GET", "/api/sessions/[^/]*"));
  try {
    receiver_.engine->checkForFiles(code, {}, {});
    FAIL();
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), TindrelPairedCore::kAlreadyChecking);
  }
  relay_.release();
  EXPECT_EQ(check.get().size(), 1u);
  EXPECT_NO_THROW(receiver_.engine->checkForFiles(code, {}, {}));
}

TEST_F(EngineRelayTest, ARelayCodeWithoutARelayAsksForTheRelayToBeConfigured) {
  const std::string code = receiver_.engine->makeReceiveCode();
  Device offline(relay_, kPart, std::nullopt);
  try {
    offline.engine->sendFiles(code, {source("x.bin", 10)}, {}, {});
    FAIL();
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), RelayClient::kConfigureRelay);
  }
}

// ---- cancellation

TEST_F(EngineRelayTest, AStopBetweenFilesOrPartsEndsTheSendPromptly) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const fs::path one = source("one.bin", 1000);
  const fs::path two = source("two.bin", 300 * 1024);

  std::stop_source betweenFiles;
  const ProgressCallback stopAfterFirst = [&](const std::string& phase, const auto&) {
    if (phase == "Finishing file") betweenFiles.request_stop();
  };
  EXPECT_THROW(
      sender_.engine->sendFiles(code, {one, two}, stopAfterFirst, {}, betweenFiles.get_token()),
      formats::CancellationError);
  EXPECT_EQ(countRequests("POST", "/api/sessions/[^/]*/files"), 1u) << "the second never began";

  std::stop_source betweenParts;
  const StatusCallback stopAfterAPart = [&](const std::string& sentence) {
    if (sentence.starts_with("Sending file 1 of 1") && !sentence.ends_with(" 0%"))
      betweenParts.request_stop();
  };
  const std::size_t putsBefore = countRequests("PUT", kPartPath);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(sender_.engine->sendFiles(code, {two}, {}, stopAfterAPart, betweenParts.get_token()),
               formats::CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(countRequests("PUT", kPartPath), putsBefore + 1);
  EXPECT_NO_THROW(sender_.engine->sendFiles(code, {two}, {}, {})) << "the flag was released";
}

// ---- receive codes

TEST_F(EngineRelayTest, ARelayReceiveCodeIsStoredWithItsReceiverKey) {
  const std::string code = receiver_.engine->makeReceiveCode();
  const auto parsed = formats::PairCode::parse(code);
  ASSERT_TRUE(parsed.room && parsed.token);
  const auto fields = code.substr(5);
  EXPECT_EQ(fields.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(formats::encodeBase64Url(parsed.secret).size(), 43u);
  EXPECT_EQ(receiver_.engine->readPairingFile("latest-wireless"), code);
  const auto key = receiver_.engine->readPairingFile(PairingStore::receiverName(*parsed.room));
  ASSERT_TRUE(key);
  EXPECT_TRUE(formats::isKeyText(*key));
  EXPECT_EQ(receiver_.engine->currentReceiveCode(CodeKind::wireless), code);
  EXPECT_EQ(receiver_.engine->currentReceiveCode(CodeKind::cable), std::nullopt);
}

TEST_F(EngineRelayTest, AnUnexpectedSessionReplyStoresNothing) {
  relay_.addFault({"POST",
                   "/api/sessions",
                   FaultKind::reply,
                   200,
                   R"({"id":"abcdefghijklmno","key":")" + std::string(43, 'k') +
                       R"(","joinCode":")" + std::string(43, 'j') + R"("})",
                   "application/json",
                   {},
                   1});
  try {
    receiver_.engine->makeReceiveCode();
    FAIL();
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), RelayClient::kUnexpectedResponse);
  }
  EXPECT_EQ(receiver_.engine->readPairingFile("latest-wireless"), std::nullopt);
  EXPECT_EQ(receiver_.engine->readPairingFile("receiver-abcdefghijklmno"), std::nullopt);
}

struct StoredCodeCase {
  const char* name;
  const char* storeAs;
  std::string value;
  CodeKind kind;
  bool expected;
  // What the keychain holds as the receiver key of the code's room, if anything.
  std::optional<std::string> key = std::string(43, 'k');
};

void PrintTo(const StoredCodeCase& c, std::ostream* out) { *out << c.name; }

class CurrentReceiveCode : public EngineRelayTest,
                           public ::testing::WithParamInterface<StoredCodeCase> {};

TEST_P(CurrentReceiveCode, GivesOnlyAStoredCodeOfTheAskedKind) {
  const auto& c = GetParam();
  const std::string service(PairingStore::kKeychainService);
  // As an earlier run left the keychain.
  receiver_.keychain.write(service, c.storeAs, c.value);
  if (c.key)
    receiver_.keychain.write(service, PairingStore::receiverName("abcdefghijklmnop"), *c.key);
  const auto current = receiver_.engine->currentReceiveCode(c.kind);
  if (c.expected)
    EXPECT_EQ(current, c.value);
  else
    EXPECT_EQ(current, std::nullopt);
}

const std::string kSecretText = formats::encodeBase64Url(platform::Key256{});
const std::string kCableCode = "TD1C." + kSecretText;
const std::string kRelayCode = "TD1W.abcdefghijklmnop." + std::string(43, 'j') + "." + kSecretText;
constexpr auto kWireless = CodeKind::wireless;
constexpr auto kCable = CodeKind::cable;

INSTANTIATE_TEST_SUITE_P(
    Table, CurrentReceiveCode,
    ::testing::Values(
        StoredCodeCase{"cable", "latest-cable", kCableCode, kCable, true},
        StoredCodeCase{"relayAsCable", "latest-cable", kRelayCode, kCable, false},
        StoredCodeCase{"relay", "latest-wireless", kRelayCode, kWireless, true},
        StoredCodeCase{"relayWithoutKey", "latest-wireless", kRelayCode, kWireless, false,
                       std::nullopt},
        // A damaged key would fail every check of the code, as a missing one does.
        StoredCodeCase{"relayWithAShortKey", "latest-wireless", kRelayCode, kWireless, false,
                       std::string(42, 'k')},
        StoredCodeCase{"relayWithAKeyOfOtherSigns", "latest-wireless", kRelayCode, kWireless, false,
                       std::string(42, 'k') + "!"},
        StoredCodeCase{"relayWithAnEmptyKey", "latest-wireless", kRelayCode, kWireless, false,
                       std::string()},
        StoredCodeCase{"cableAsWireless", "latest-wireless", kCableCode, kWireless, false},
        StoredCodeCase{"unparsable", "latest-wireless", "TD1W.nope", kWireless, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cable

TEST_F(EngineRelayTest, CablePackagesOpenOnTheOtherDevice) {
  const platform::Key256 secret = platform::randomKey256();
  const std::string code = "TD1C." + formats::encodeBase64Url(secret);
  const fs::path one = source("first.dat", 4000, 1);
  const fs::path two = source("second.dat", 0, 2);

  const auto packages = sender_.engine->sendFiles(code, {one, two}, sent_.progress(), {});
  ASSERT_EQ(packages.size(), 2u);
  for (const auto& package : packages) EXPECT_EQ(package.parent_path(), sender_.engine->cable());
  EXPECT_EQ(sender_.engine->cable(), sender_.work() / "usb-packages");
  EXPECT_EQ(sent_.collapsed().back(), "snapshot: Prepared");

  const auto restored = receiver_.engine->openPackages(packages, secret, false, {}, {});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].filename(), "first.dat");
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(one));
  EXPECT_EQ(fs::file_size(restored[1]), 0u);
  EXPECT_TRUE(fs::exists(packages[0])) << "cable packages are the user's";
}

// Fault: a new cable code overwrote the older one, so packages made for it could no longer be
// imported: "The package was altered or created for a different pairing code."
TEST_F(EngineRelayTest, PackagesForAnEarlierCableCodeImportAndAForeignOneReadsAsBefore) {
  const platform::Key256 firstSecret = platform::randomKey256();
  receiver_.engine->storeCableReceiveCode("TD1C." + formats::encodeBase64Url(firstSecret));
  const fs::path one = source("one.dat", 3000, 1);
  const fs::path two = source("two.dat", 1000, 2);
  const auto forFirst =
      sender_.engine->sendFiles("TD1C." + formats::encodeBase64Url(firstSecret), {one}, {}, {});
  const platform::Key256 secondSecret = platform::randomKey256();
  receiver_.engine->storeCableReceiveCode("TD1C." + formats::encodeBase64Url(secondSecret));
  const auto forSecond =
      sender_.engine->sendFiles("TD1C." + formats::encodeBase64Url(secondSecret), {two}, {}, {});

  const auto restored =
      receiver_.engine->openCablePackages({forFirst[0], forSecond[0]}, secondSecret, {}, {});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(testing::readFile(restored[0]), testing::readFile(one));
  EXPECT_EQ(testing::readFile(restored[1]), testing::readFile(two));

  const auto foreign = sender_.engine->sendFiles(
      "TD1C." + formats::encodeBase64Url(platform::randomKey256()), {one}, {}, {});
  try {
    receiver_.engine->openCablePackages(foreign, secondSecret, {}, {});
    FAIL() << "a package for a code this device never made opened";
  } catch (const TransferError& error) {
    EXPECT_EQ(error, TransferError::invalidPackage());
    EXPECT_EQ(error.errorDescription(),
              "The package was altered or created for a different pairing code.");
  }
}

// Sets the process umask for one test and puts the earlier one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : earlier_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(earlier_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t earlier_;
};

fs::perms modeOf(const fs::path& item) { return fs::status(item).permissions() & fs::perms::all; }

// Fault: restored files and cable packages stayed owner-only (0600) wherever the user moved
// them, where any other program's new file takes the user's umask.
TEST_F(EngineRelayTest, RestoredFilesAndCablePackagesTakeTheUmaskWhileStagingStaysPrivate) {
  const ScopedUmask umask(027);
  const auto expected = static_cast<fs::perms>(0640);
  const platform::Key256 secret = platform::randomKey256();
  const auto packages = sender_.engine->sendFiles("TD1C." + formats::encodeBase64Url(secret),
                                                  {source("cable.dat", 3000, 6)}, {}, {});
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(modeOf(packages[0]), expected) << "cable package";
  const auto opened = receiver_.engine->openPackages(packages, secret, false, {}, {});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(modeOf(opened[0]), expected) << "file restored from a cable package";
  EXPECT_EQ(modeOf(opened[0].parent_path()), fs::perms::owner_all);

  const std::string code = receiver_.engine->makeReceiveCode();
  sender_.engine->sendFiles(code, {source("relay.dat", 3000, 7)}, {}, {});
  const auto restored = receiver_.engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(modeOf(restored[0]), expected) << "file restored from the relay";
  EXPECT_EQ(modeOf(receiver_.engine->receivedFolder() / "incoming"), fs::perms::owner_all);
}

}  // namespace
}  // namespace tindrel::core
