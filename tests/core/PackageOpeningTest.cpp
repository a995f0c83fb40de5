#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "core/PackageOpening.h"
#include "core/ReceiveProgress.h"
#include "core/RecordedDurableFiles.h"
#include "formats/FileStamp.h"
#include "formats/FileWriteError.h"
#include "formats/FreedLater.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"
#include "platform/crypto/SecureRandom.h"
#include "support/ScratchExt4.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using formats::TransferError;

struct Snapshot {
  std::string phase;
  std::vector<formats::TindrelTransferFileProgress> files;
};

class PackageOpeningTest : public ::testing::Test {
 protected:
  fs::path package(const std::string& name, std::size_t size,
                   const platform::Key256* secret = nullptr) {
    fs::create_directories(dir_ / "sources");
    const fs::path source = dir_ / "sources" / name;
    testing::writeFile(source, testing::patternBytes(size, static_cast<std::uint8_t>(size)));
    const fs::path sealed =
        formats::PackageFormat::write(source, formats::FileStamp::of(source), dir_ / "spool",
                                      dir_.path(), secret ? *secret : secret_, nullptr);
    fs::remove(source);
    return sealed;
  }

  std::vector<fs::path> open(const std::vector<fs::path>& packages, bool discard) {
    return openPackages(
        packages, secret_, discard, received(),
        [this](const std::string& phase, const auto& files) {
          snapshots_.push_back({phase, files});
        },
        [this](const std::string& sentence) { statuses_.push_back(sentence); });
  }

  template <typename Error = TransferError>
  Error openFailure(const std::vector<fs::path>& packages, bool discard) {
    try {
      open(packages, discard);
    } catch (const Error& error) {
      return error;
    }
    ADD_FAILURE() << "the packages opened";
    throw std::logic_error("no failure");
  }

  fs::path received() const { return dir_ / "received"; }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& s : snapshots_) out.push_back(s.phase);
    return out;
  }

  testing::TempDir dir_;
  platform::Key256 secret_ = platform::randomKey256();
  std::vector<Snapshot> snapshots_;
  std::vector<std::string> statuses_;
};

TEST_F(PackageOpeningTest, AnEmptyListPublishesOnceAndReturnsNothing) {
  EXPECT_TRUE(open({}, false).empty());
  ASSERT_EQ(snapshots_.size(), 1u);
  EXPECT_EQ(snapshots_[0].phase, "Opening packages");
  EXPECT_TRUE(snapshots_[0].files.empty());
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(PackageOpeningTest, RestoresEachPackageIntoItsOwnFolderWithProgress) {
  const auto first = package("same.txt", 3 * 1024 * 1024);
  const auto second = package("same.txt", 10);  // the same carried name
  const auto restored = open({first, second}, false);
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_NE(restored[0].parent_path(), restored[1].parent_path());
  for (const auto& file : restored) {
    EXPECT_EQ(file.filename(), "same.txt");
    EXPECT_EQ(file.parent_path().parent_path(), received());
  }
  EXPECT_EQ(fs::file_size(restored[0]), 3u * 1024 * 1024);
  EXPECT_TRUE(fs::exists(first) && fs::exists(second)) << "chosen packages are never touched";

  EXPECT_EQ(statuses_,
            (std::vector<std::string>{"Checking package 1 of 2", "Checking package 2 of 2"}));
  const auto p = phases();
  EXPECT_EQ(p.front(), "Opening packages");
  EXPECT_EQ(p.back(), "Restored");
  EXPECT_NE(std::find(p.begin(), p.end(), "Finishing file"), p.end());
  // The first "Verifying" snapshot still shows the placeholder name, later ones the carried one.
  const auto verifying = std::find_if(snapshots_.begin(), snapshots_.end(),
                                      [](const auto& s) { return s.phase == "Verifying"; });
  ASSERT_NE(verifying, snapshots_.end());
  EXPECT_EQ(verifying->files[0].name, "Encrypted package 1");
  const auto& last = snapshots_.back().files;
  EXPECT_EQ(last[0].name, "same.txt");
  EXPECT_TRUE(last[0].isComplete && last[1].isComplete);
  EXPECT_EQ(last[1].restoredFile, restored[1]);
  // Progress moves by whole percents: a 3 MiB package gives at most about a hundred snapshots.
  EXPECT_LT(snapshots_.size(), 110u);
}

TEST_F(PackageOpeningTest, SpoolPackagesThatFailVerificationAreDiscarded) {
  const auto other = platform::randomKey256();
  const auto good = package("good.txt", 100);
  const auto foreign = package("foreign.txt", 100, &other);
  const auto restored = open({good, foreign}, true);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].filename(), "good.txt");
  EXPECT_FALSE(fs::exists(good));
  EXPECT_FALSE(fs::exists(foreign));
  EXPECT_EQ(snapshots_.back().phase, "Could not verify");
  EXPECT_EQ(snapshots_.back().files[1].name, "Encrypted package 2");
  EXPECT_EQ(snapshots_.back().files[1].phase, "Could not verify");
}

TEST_F(PackageOpeningTest, WhenEverySpoolPackageFailsTheFirstFailureIsReported) {
  const auto other = platform::randomKey256();
  const auto a = package("a.txt", 10, &other);
  const fs::path cut = dir_ / "spool" / "cut.tindrel";
  testing::writeFile(cut, platform::Bytes(20, 1));
  EXPECT_EQ(openFailure({a, cut}, true), TransferError::invalidPackage());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(cut));
}

TEST_F(PackageOpeningTest, ChosenPackagesOpenAllOrNothing) {
  const auto first = package("first.txt", 100);
  const auto second = package("second.txt", 5000);
  fs::resize_file(second, fs::file_size(second) - 10);
  EXPECT_EQ(openFailure({first, second}, false), TransferError::incomplete());
  EXPECT_TRUE(testing::entryNames(received()).empty()) << "the first restored file is removed";
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));
}

TEST_F(PackageOpeningTest, AFolderInsteadOfAPackageFailsBeforeAnythingIsPublished) {
  fs::create_directories(dir_ / "folder.tindrel");
  EXPECT_EQ(openFailure({dir_ / "folder.tindrel"}, false),
            TransferError::message("Choose a regular file that Tindrel can read."));
  EXPECT_TRUE(snapshots_.empty());
}

// Fault pinned: a receive folder that refused the restore failed like a file that could not be
// read, so the user could not tell where Tindrel failed to save.
TEST_F(PackageOpeningTest, AReceiveFolderThatCannotBeWrittenNamesItselfAndKeepsThePackages) {
  const auto waiting = package("kept.txt", 10);
  // A file where the folder must be refuses the restore whoever runs the test.
  testing::writeFile(received(), {});
  const auto error = openFailure<formats::FileWriteError>({waiting}, true);
  EXPECT_EQ(error.folder(), received());
  EXPECT_EQ(error.code(), std::errc::not_a_directory);
  // Not the package's fault: it stays for the next check.
  EXPECT_TRUE(fs::exists(waiting));
}

// A spool package is deleted once opened, so the caller keeps the file it gave first: told of
// each file while its package is still there, and a package whose file cannot be kept stays for
// a later check, with nothing of it restored.
TEST_F(PackageOpeningTest, SpoolPackagesAreToldBeforeTheyGoAndStayWhenTheTellingFails) {
  const fs::path kept = package("kept.bin", 10);
  const fs::path refused = package("refused.bin", 20);
  std::vector<std::pair<fs::path, bool>> told;
  const auto restored = openPackages(
      {kept, refused}, secret_, true, received(), nullptr, nullptr, {}, [&](const fs::path& file) {
        told.emplace_back(file, fs::exists(told.empty() ? kept : refused));
        if (told.size() == 2) throw std::runtime_error("the list cannot be written");
      });

  ASSERT_EQ(restored.size(), 1u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first, restored[0]);
  EXPECT_TRUE(told[0].second) << "told after its package was deleted";
  EXPECT_TRUE(told[1].second);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(refused));
  EXPECT_FALSE(fs::exists(told[1].first.parent_path()));
}

// Fault pinned: a spool package was deleted right after its file was restored, before the file's
// bytes were on disk, so a power cut then left the package gone and the file empty.
TEST_F(PackageOpeningTest, SpoolPackagesGoOnlyAfterOneSyncMadeEveryRestoredFileDurable) {
  const std::vector<fs::path> packages = {package("a.txt", 10), package("b.txt", 20000),
                                          package("c.txt", 30)};
  RecordedDurableFiles durable;
  bool packagesThereAtSync = false;
  std::size_t restoredAtSync = 0;
  durable.onWait = [&] {
    packagesThereAtSync = std::all_of(packages.begin(), packages.end(),
                                      [](const fs::path& p) { return fs::exists(p); });
    restoredAtSync = testing::entryNames(received()).size();
  };
  const auto restored =
      openPackages(packages, secret_, true, received(), nullptr, nullptr, {}, {}, durable.sync());

  ASSERT_EQ(restored.size(), 3u);
  EXPECT_EQ(durable.waits, 1) << "one sync for the whole call";
  EXPECT_EQ(durable.roots, std::vector<fs::path>{received()});
  EXPECT_TRUE(packagesThereAtSync) << "a package went before its file was synced";
  EXPECT_EQ(restoredAtSync, 3u);
  for (const auto& p : packages) EXPECT_FALSE(fs::exists(p));
}

// Fault pinned: the sync wrote back everything unwritten on the received folder's file system,
// the spool packages' own bytes included, where only what the call restored must be durable.
TEST_F(PackageOpeningTest, TheSyncIsToldOfEveryRestoredFileAndNeverOfAPackage) {
  const std::vector<fs::path> packages = {package("a.txt", 10), package("b.txt", 20000)};
  RecordedDurableFiles durable;
  const auto restored =
      openPackages(packages, secret_, true, received(), nullptr, nullptr, {}, {}, durable.sync());

  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(durable.added, restored);
  for (const auto& p : packages)
    EXPECT_EQ(std::find(durable.added.begin(), durable.added.end(), p), durable.added.end()) << p;
}

// A large package's space is given back after the call returns; its name must still be gone by
// then, or the next check would restore the file again.
TEST_F(PackageOpeningTest, ALargeSpoolPackagesNameIsGoneByTheReturn) {
  const std::size_t size = static_cast<std::size_t>(formats::kFreedLaterSize) + 5;
  const fs::path large = package("large.bin", size);
  RecordedDurableFiles durable;
  const auto restored =
      openPackages({large}, secret_, true, received(), nullptr, nullptr, {}, {}, durable.sync());

  ASSERT_EQ(restored.size(), 1u);
  EXPECT_FALSE(fs::exists(large));
  EXPECT_EQ(testing::readFile(restored[0]),
            testing::patternBytes(size, static_cast<std::uint8_t>(size)));
  EXPECT_TRUE(formats::waitUntilFreed(std::chrono::seconds(30)));
}

// Cable packages stay where the user keeps them: nothing waits for the disk.
TEST_F(PackageOpeningTest, ChosenPackagesNeedNoSync) {
  RecordedDurableFiles durable;
  const auto restored = openPackages({package("a.txt", 10)}, secret_, false, received(), nullptr,
                                     nullptr, {}, {}, durable.sync());
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(durable.waits, 0);
  EXPECT_TRUE(durable.added.empty());
}

TEST_F(PackageOpeningTest, AFailedSyncKeepsEverySpoolPackageAndTakesBackWhatWasRestored) {
  const std::vector<fs::path> packages = {package("a.txt", 10), package("b.txt", 20)};
  RecordedDurableFiles durable;
  durable.onWait = [&] { throw formats::FileWriteError(EIO, "fsync", received()); };
  try {
    openPackages(packages, secret_, true, received(), nullptr, nullptr, {}, {}, durable.sync());
    ADD_FAILURE() << "the packages opened";
  } catch (const formats::FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::io_error);
    EXPECT_EQ(error.folder(), received());
  }
  for (const auto& p : packages) EXPECT_TRUE(fs::exists(p)) << "kept for the next check";
  EXPECT_TRUE(testing::entryNames(received()).empty())
      << "a file that may not be on disk is not left beside the package that restores it again";
}

// On a real file system stopped as a power cut stops it, right after the opening returned: every
// file it restored is there whole, though the packages it deleted may be gone with the journal.
// Runs in the network lab, the only place with a mount namespace of its own.
TEST(PowerCutLab, WhatASpoolOpeningRestoredSurvivesAPowerCutRightAfterIt) {
  testing::TempDir dir;
  std::string whyNot;
  const auto scratch = testing::ScratchExt4::make(dir.path(), whyNot);
  if (!scratch) GTEST_SKIP() << whyNot;
  const fs::path root = scratch->root();
  const platform::Key256 secret = platform::randomKey256();
  std::vector<fs::path> packages;
  std::vector<platform::Bytes> contents;
  for (const std::size_t size : {std::size_t{5000}, std::size_t(formats::kFreedLaterSize) + 9}) {
    const fs::path source = dir / ("source-" + std::to_string(size));
    contents.push_back(testing::patternBytes(size, static_cast<std::uint8_t>(size)));
    testing::writeFile(source, contents.back());
    packages.push_back(formats::PackageFormat::write(source, formats::FileStamp::of(source),
                                                     root / "spool", root, secret, nullptr));
  }
  scratch->settle();

  const auto restored =
      openPackages(packages, secret, true, root / "received", nullptr, nullptr, {});
  ASSERT_EQ(restored.size(), packages.size());
  scratch->cutPower();
  scratch->remount();

  for (std::size_t i = 0; i < restored.size(); ++i) {
    SCOPED_TRACE(restored[i]);
    ASSERT_TRUE(fs::exists(restored[i]));
    EXPECT_EQ(testing::readFile(restored[i]), contents[i]);
  }
}

TEST(ReceiveProgress, NeverMovesBackwardsOrPastItsTotalAndPublishesOnlyVisibleChanges) {
  std::vector<std::string> published;
  formats::TindrelTransferFileProgress a;
  a.id = 0;
  a.name = "a";
  a.totalBytes = 1000;
  auto b = a;
  b.id = 1;
  ReceiveProgress list({a, b},
                       [&](const std::string& phase, const auto&) { published.push_back(phase); });
  list.update(0, "Verifying", 500);
  list.update(0, "Verifying", 504);  // still 50 %: dropped, the list stays as it was
  list.update(0, "Verifying", 100);  // never backwards
  EXPECT_EQ(list.files()[0].completedBytes, 500);
  list.update(0, "Verifying", 5000);  // never past the total, and below 100 % until complete
  EXPECT_EQ(list.files()[0].completedBytes, 1000);
  list.complete(0, "Restored", fs::path("/r/a"));
  list.complete(0, "Restored", fs::path("/r/a"));  // already so
  list.complete(1, "Could not verify");
  EXPECT_EQ(published, (std::vector<std::string>{"Verifying", "Verifying", "Finishing file",
                                                 "Could not verify"}));
}

// A check of 20,000 files restored earlier handed the whole list over 20,000 times.
TEST(ReceiveProgress, QuietCompletionsWaitForOneSnapshotThatShowsThemAll) {
  std::vector<std::pair<std::string, std::size_t>> published;  // phase, complete entries
  std::vector<formats::TindrelTransferFileProgress> entries(4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].id = static_cast<int>(i);
    entries[i].totalBytes = 10;
  }
  ReceiveProgress list(entries, [&](const std::string& phase, const auto& files) {
    published.emplace_back(phase, std::count_if(files.begin(), files.end(),
                                                [](const auto& file) { return file.isComplete; }));
  });
  list.completeQuietly(0, "Restored");
  list.completeQuietly(1, "Restored");
  EXPECT_TRUE(published.empty());
  list.update(2, "Downloading", 5);  // the next change carries them along
  list.flush();                      // nothing is held any more
  list.completeQuietly(2, "Restored");
  list.completeQuietly(3, "Restored");
  list.flush();
  list.flush();
  EXPECT_EQ(published, (std::vector<std::pair<std::string, std::size_t>>{{"Downloading", 2},
                                                                         {"Restored", 4}}));
}

}  // namespace
}  // namespace tindrel::core
