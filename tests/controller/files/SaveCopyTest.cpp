#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "controller/files/CopiesInFlight.h"
#include "controller/files/FileReadError.h"
#include "controller/files/GatedSource.h"
#include "controller/files/SaveCopy.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::entryNames;
using tindrel::testing::GatedSource;
using tindrel::testing::patternBytes;
using tindrel::testing::readFile;
using tindrel::testing::sizeOfFileStartingWith;
using tindrel::testing::TempDir;
using tindrel::testing::writeFile;

bool noTemporaryCopyIn(const std::filesystem::path& folder) {
  for (const std::string& name : entryNames(folder)) {
    if (name.starts_with(kTemporaryCopyPrefix)) return false;
  }
  return true;
}

class SaveCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(source.parent_path());
    std::filesystem::create_directories(downloads);
    writeFile(source, content);
  }

  TempDir dir;
  std::filesystem::path source = dir / "received" / "photo.png";
  std::filesystem::path downloads = dir / "Downloads";
  // Larger than one copy buffer, so a copy that stops after the first block shows.
  platform::Bytes content = patternBytes(200'000, 7);
};

TEST_F(SaveCopyTest, SavingToANewNameMovesTheCopyThere) {
  const auto destination = downloads / "photo copy.png";
  saveCopy(source, destination);
  EXPECT_EQ(readFile(destination), content);
  EXPECT_EQ(readFile(source), content);
  EXPECT_EQ(entryNames(downloads), std::vector<std::string>{"photo copy.png"});
}

TEST_F(SaveCopyTest, SavingOverAnExistingFileReplacesIt) {
  const auto destination = downloads / "photo.png";
  writeFile(destination, patternBytes(10, 1));
  saveCopy(source, destination);
  EXPECT_EQ(readFile(destination), content);
  EXPECT_EQ(entryNames(downloads), std::vector<std::string>{"photo.png"});
}

TEST_F(SaveCopyTest, SavingAFileOntoItselfLeavesItAlone) {
  const struct stat before = [&] {
    struct stat s {};
    ::stat(source.c_str(), &s);
    return s;
  }();
  saveCopy(source, source);
  saveCopy(source, dir / "received" / "." / "photo.png");
  struct stat after {};
  ASSERT_EQ(::stat(source.c_str(), &after), 0);
  // Same inode: the file was not replaced by a copy of itself.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readFile(source), content);
  EXPECT_TRUE(noTemporaryCopyIn(source.parent_path()));
}

TEST_F(SaveCopyTest, ASourceThatVanishedIsNoSuchFileAndWritesNothing) {
  std::filesystem::remove(source);
  try {
    saveCopy(source, downloads / "photo.png");
    FAIL() << "no error";
  } catch (const FileReadError& error) {
    EXPECT_EQ(error, FileReadError::fileReadNoSuchFile());
  }
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST_F(SaveCopyTest, AFailedMoveLeavesNoTemporaryCopyAndKeepsWhatWasThere) {
  // A folder in the destination's place: the copy is written, the rename refuses.
  const auto destination = downloads / "photo.png";
  std::filesystem::create_directory(destination);
  writeFile(destination / "inside", patternBytes(3));
  EXPECT_THROW(saveCopy(source, destination), FileSaveError);
  EXPECT_TRUE(noTemporaryCopyIn(downloads));
  EXPECT_EQ(entryNames(destination), std::vector<std::string>{"inside"});
}

TEST_F(SaveCopyTest, ASourceThatIsAFolderFailsWithoutLeavingATemporaryCopy) {
  // A folder opens for reading but yields no bytes: the copy fails while it is being written.
  EXPECT_THROW(saveCopy(source.parent_path(), downloads / "received"), FileSaveError);
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST_F(SaveCopyTest, ALinkToTheDestinationIsTheSameFile) {
  std::filesystem::create_symlink(source, downloads / "link.png");
  struct stat before {};
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  saveCopy(downloads / "link.png", source);
  struct stat after {};
  ASSERT_EQ(::stat(source.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readFile(source), content);
  EXPECT_TRUE(noTemporaryCopyIn(source.parent_path()));
}

TEST_F(SaveCopyTest, AFolderThatCannotBeWrittenGivesThePermissionText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  std::filesystem::permissions(
      downloads, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  try {
    saveCopy(source, downloads / "photo.png");
    FAIL() << "no error";
  } catch (const FileSaveError& error) {
    EXPECT_EQ(error.errorDescription(), FileSaveError::kNotPermittedText);
  }
  std::filesystem::permissions(downloads, std::filesystem::perms::owner_all);
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST_F(SaveCopyTest, UrlsFromTheDialogsKeepSpacesAndAccents) {
  const auto folder = dir / "Téléchargements 2";
  std::filesystem::create_directory(folder);
  const QUrl to = QUrl::fromLocalFile(QString::fromStdString((folder / "été #1.png").string()));
  saveCopy(QUrl::fromLocalFile(QString::fromStdString(source.string())), to);
  EXPECT_EQ(readFile(folder / "été #1.png"), content);
  EXPECT_EQ(savedNotice(to), QStringLiteral("Saved to Téléchargements 2."));
}

// Saving a large file from a source that gives its bytes only when the test lets them, so a quit
// lands in the middle of the copy without any timing.
class SaveCopyQuitTest : public SaveCopyTest {
 protected:
  // Starts the copy on a worker and lets `bytes` through; returns once the hidden file holds them
  // all but the pipe's buffer.
  std::future<void> startCopy(GatedSource& gate, platform::ByteView bytes) {
    auto copy = std::async(std::launch::async,
                           [from = gate.path(), to = destination] { saveCopy(from, to); });
    gate.let(bytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sizeOfFileStartingWith(downloads, kTemporaryCopyPrefix) <
           std::intmax_t(bytes.size()) - 65536) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the copy did not start";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return copy;
  }

  std::filesystem::path destination = downloads / "film.mkv";
  platform::Bytes firstPart = patternBytes(1 << 20, 3);
};

// Fault: a quit 300 ms into saving a 3 GB file left a 742 MB hidden copy beside where the file
// was to go, which nothing ever removed.
TEST_F(SaveCopyQuitTest, AQuitPastItsBoundRemovesAStalledCopysHiddenFile) {
  GatedSource gate(dir / "film.mkv");
  auto copy = startCopy(gate, firstPart);
  // The copy waits in its read: it cannot see the stop, so the quit removes the file itself.
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(CopiesInFlight::shared().settle(quit), CopiesInFlight::Settled::removed);
  EXPECT_LT(std::chrono::steady_clock::now() - quit,
            CopiesInFlight::kStopLimit + std::chrono::seconds(2));
  EXPECT_TRUE(entryNames(downloads).empty());
  // What the source gives afterwards moves nothing into place.
  gate.close();
  EXPECT_THROW(copy.get(), FileSaveError);
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST_F(SaveCopyQuitTest, AStoppedCopyRemovesItsOwnHiddenFile) {
  GatedSource gate(dir / "film.mkv");
  auto copy = startCopy(gate, firstPart);
  auto quit = std::async(std::launch::async, [] {
    return CopiesInFlight::shared().settle(std::chrono::steady_clock::now());
  });
  // Bytes keep reaching the waiting read, which sees the stop before its next block.
  while (quit.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) gate.trickle();
  EXPECT_EQ(quit.get(), CopiesInFlight::Settled::stopped);
  EXPECT_THROW(copy.get(), FileSaveError);
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST_F(SaveCopyQuitTest, AQuitLetsACopyFinishWithinItsBound) {
  GatedSource gate(dir / "film.mkv");
  auto copy = startCopy(gate, firstPart);
  std::thread rest([&] {
    gate.let(patternBytes(1 << 20, 4));
    gate.close();
  });
  EXPECT_EQ(
      CopiesInFlight::shared().settle(std::chrono::steady_clock::now() + std::chrono::seconds(60)),
      CopiesInFlight::Settled::finished);
  rest.join();
  copy.get();
  platform::Bytes whole = firstPart;
  const platform::Bytes second = patternBytes(1 << 20, 4);
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(readFile(destination), whole);
  EXPECT_EQ(entryNames(downloads), std::vector<std::string>{"film.mkv"});
}

// Qt ends the process with exit() when the display goes away: no model closes, and the worker
// would stop in the middle of its write.
TEST_F(SaveCopyQuitTest, AProcessEndedByExitLeavesNoHiddenFile) {
  // The child runs this test afresh in a process of its own (a fork of this one, with its
  // threads, could hang), with a fixture of its own: it saves into the folder named here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("TINDREL_TEST_SAVE_FOLDER", downloads.c_str(), 0);
  const std::filesystem::path folder = std::getenv("TINDREL_TEST_SAVE_FOLDER");
  EXPECT_EXIT(
      {
        GatedSource gate(dir / "film.mkv");
        std::thread([from = gate.path(), to = folder / "film.mkv"] {
          try {
            saveCopy(from, to);
          } catch (...) {
          }
        }).detach();
        gate.let(firstPart);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sizeOfFileStartingWith(folder, kTemporaryCopyPrefix) <
               std::intmax_t(firstPart.size()) - 65536) {
          if (std::chrono::steady_clock::now() > deadline) std::exit(2);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("TINDREL_TEST_SAVE_FOLDER");
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST(SavedNoticeTest, NamesTheDestinationsFolder) {
  EXPECT_EQ(savedNotice("/home/someone/Downloads/photo.png"),
            QStringLiteral("Saved to Downloads."));
  EXPECT_EQ(savedNotice("/srv/shared files/a b.txt"), QStringLiteral("Saved to shared files."));
  EXPECT_EQ(savedNotice("/top.txt"), QStringLiteral("Saved to /."));
}

// Fault pinned: a folder named with a line break and a right-to-left override reached the
// notice as it was, breaking its line and turning what followed around.
TEST(SavedNoticeTest, TheFolderNameIsCleanedLikeEveryShownText) {
  EXPECT_EQ(savedNotice("/home/someone/Work\nfiles\u202Efdp.exe/photo.png"),
            QStringLiteral("Saved to Work files\uFFFDfdp.exe."));
  EXPECT_EQ(savedNotice(QUrl::fromLocalFile(QStringLiteral("/srv/a\u200Fb/x.txt"))),
            QStringLiteral("Saved to a\uFFFDb."));
}

TEST(SaveErrorTextTest, FollowsTheCause) {
  EXPECT_EQ(FileSaveError(ENOSPC).errorDescription(), FileSaveError::kNoSpaceText);
  EXPECT_EQ(FileSaveError(EROFS).errorDescription(), FileSaveError::kNotPermittedText);
  EXPECT_EQ(FileSaveError(EIO).errorDescription(), FileSaveError::kFailedText);
}

}  // namespace
}  // namespace tindrel::controller
