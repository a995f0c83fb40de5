#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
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
  CopiesInFlight copies;
};

TEST_F(SaveCopyTest, SavingToANewNameMovesTheCopyThere) {
  const auto destination = downloads / "photo copy.png";
  saveCopy(source, destination, copies);
  EXPECT_EQ(readFile(destination), content);
  EXPECT_EQ(readFile(source), content);
  EXPECT_EQ(entryNames(downloads), std::vector<std::string>{"photo copy.png"});
}

TEST_F(SaveCopyTest, SavingOverAnExistingFileReplacesIt) {
  const auto destination = downloads / "photo.png";
  writeFile(destination, patternBytes(10, 1));
  saveCopy(source, destination, copies);
  EXPECT_EQ(readFile(destination), content);
  EXPECT_EQ(entryNames(downloads), std::vector<std::string>{"photo.png"});
}

TEST_F(SaveCopyTest, SavingAFileOntoItselfLeavesItAlone) {
  const struct stat before = [&] {
    struct stat s {};
    ::stat(source.c_str(), &s);
    return s;
  }();
  saveCopy(source, source, copies);
  saveCopy(source, dir / "received" / "." / "photo.png", copies);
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
    saveCopy(source, downloads / "photo.png", copies);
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
  EXPECT_THROW(saveCopy(source, destination, copies), FileSaveError);
  EXPECT_TRUE(noTemporaryCopyIn(downloads));
  EXPECT_EQ(entryNames(destination), std::vector<std::string>{"inside"});
}

TEST_F(SaveCopyTest, ASourceThatIsAFolderFailsWithoutLeavingATemporaryCopy) {
  // A folder opens for reading but yields no bytes: the copy fails while it is being written.
  EXPECT_THROW(saveCopy(source.parent_path(), downloads / "received", copies), FileSaveError);
  EXPECT_TRUE(entryNames(downloads).empty());
}

TEST_F(SaveCopyTest, ALinkToTheDestinationIsTheSameFile) {
  std::filesystem::create_symlink(source, downloads / "link.png");
  struct stat before {};
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  saveCopy(downloads / "link.png", source, copies);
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
    saveCopy(source, downloads / "photo.png", copies);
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
  saveCopy(QUrl::fromLocalFile(QString::fromStdString(source.string())), to, copies);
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
    auto copy = std::async(std::launch::async, [this, from = gate.path(), to = destination] {
      copier = ::gettid();
      saveCopy(from, to, copies);
    });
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

  // Whether the copy has taken all of `bytes` and waits in its read for more, as the kernel
  // tells; none when the kernel does not tell.
  std::optional<bool> waitsInItsRead(platform::ByteView bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string syscall = "/proc/self/task/" + std::to_string(copier.load()) + "/syscall";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(syscall);
      std::string first;
      // A number while it is in a system call, "running" while it is not.
      if (!(in >> first)) return std::nullopt;
      if (first == std::to_string(SYS_read) &&
          sizeOfFileStartingWith(downloads, kTemporaryCopyPrefix) == std::intmax_t(bytes.size()))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::filesystem::path destination = downloads / "film.mkv";
  platform::Bytes firstPart = patternBytes(1 << 20, 3);
  std::atomic<pid_t> copier{0};
};

// Fault: a quit 300 ms into saving a 3 GB file left a 742 MB hidden copy beside where the file
// was to go, which nothing ever removed.
TEST_F(SaveCopyQuitTest, AQuitPastItsBoundRemovesAStalledCopysHiddenFile) {
  GatedSource gate(dir / "film.mkv");
  auto copy = startCopy(gate, firstPart);
  // The copy waits in its read: it cannot see the stop, so the quit removes the file itself.
  const std::optional<bool> waiting = waitsInItsRead(firstPart);
  ASSERT_NE(waiting, false) << "the copy never waited in its read";
  const auto quit = std::chrono::steady_clock::now();
  const CopiesInFlight::Settled settled = copies.settle(quit);
  if (waiting) {
    EXPECT_EQ(settled, CopiesInFlight::Settled::removed);
  } else {
    // Without the kernel's word the copy may still be taking the last bytes the pipe held and
    // see the stop between two blocks: then it removes its file itself.
    EXPECT_NE(settled, CopiesInFlight::Settled::finished);
  }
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
  auto quit = std::async(std::launch::async,
                         [this] { return copies.settle(std::chrono::steady_clock::now()); });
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
  EXPECT_EQ(copies.settle(std::chrono::steady_clock::now() + std::chrono::seconds(60)),
            CopiesInFlight::Settled::finished);
  rest.join();
  copy.get();
  platform::Bytes whole = firstPart;
  const platform::Bytes second = patternBytes(1 << 20, 4);
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(readFile(destination), whole);
  EXPECT_EQ(entryNames(downloads), std::vector<std::string>{"film.mkv"});
}

// Fault: kill -9 in the middle of Save As left the hidden partial copy, up to the whole file's
// size, in the user's folder for good. The run noted it; the next start removes it.
TEST_F(SaveCopyQuitTest, APartialCopyAKilledRunLeftIsRemovedByTheNextStart) {
  // The child runs this test afresh in a process of its own (a fork of this one, with its
  // threads, could hang), with a fixture of its own: it works in the folders named here.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kBase[] = "TINDREL_TEST_KILLED_SAVE";
  const bool child = std::getenv(kBase) != nullptr;
  if (!child) ::setenv(kBase, dir.path().c_str(), 1);
  const std::filesystem::path base = std::getenv(kBase);
  const std::filesystem::path notes = base / "profile" / CopyNotes::kFolderName;
  const std::filesystem::path folder = base / "Downloads";
  EXPECT_EXIT(
      {
        CopiesInFlight killed;
        killed.keepNotesIn(notes);
        GatedSource gate(base / "film-source");
        std::thread([&killed, from = gate.path(), to = folder / "film.mkv"] {
          try {
            saveCopy(from, to, killed);
          } catch (...) {
          }
        }).detach();
        gate.let(firstPart);
        // Bounded: the copy waits in its read for the rest, which never comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sizeOfFileStartingWith(folder, kTemporaryCopyPrefix) <
               std::intmax_t(firstPart.size()) - 65536) {
          if (std::chrono::steady_clock::now() > deadline) std::exit(2);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kBase);
  GTEST_FLAG_SET(death_test_style, style);
  ASSERT_GE(sizeOfFileStartingWith(folder, kTemporaryCopyPrefix), 0) << "nothing was left";
  ASSERT_EQ(entryNames(notes).size(), 1U);
  struct stat info {};
  ASSERT_EQ(::stat((notes / entryNames(notes).front()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U) << "the note is the owner's only";

  CopiesInFlight next;
  next.keepNotesIn(notes);
  // A copy of the new run, noted before the sweep, is not the earlier run's to remove.
  const std::filesystem::path ours = folder / (std::string(kTemporaryCopyPrefix) + "ours");
  writeFile(ours, patternBytes(10));
  const auto entered = next.enter(ours);
  EXPECT_EQ(next.removeLeftByEarlierRuns(), 1);
  EXPECT_EQ(entryNames(folder),
            std::vector<std::string>{kTemporaryCopyPrefix + std::string("ours")});
  ASSERT_EQ(entryNames(notes).size(), 1U);
  EXPECT_EQ(notes / entryNames(notes).front(), next.notesFile());
  std::filesystem::remove(ours);
}

// A note is the profile's, but what it names is in the user's folders: only a hidden partial
// copy, named as one and a regular file, is ever removed.
TEST_F(SaveCopyTest, AnEarlierRunsNoteRemovesNothingButPartialCopies) {
  const std::filesystem::path notes = dir / "profile" / CopyNotes::kFolderName;
  const std::string partial =
      std::string(kTemporaryCopyPrefix) + "0F6D3C2A-1B4E-4C5D-8E9F-A0B1C2D3E4F5";
  const std::string other =
      std::string(kTemporaryCopyPrefix) + "1F6D3C2A-1B4E-4C5D-8E9F-A0B1C2D3E4F5";
  const std::string linked =
      std::string(kTemporaryCopyPrefix) + "2F6D3C2A-1B4E-4C5D-8E9F-A0B1C2D3E4F5";
  writeFile(downloads / partial, patternBytes(10));
  writeFile(downloads / "photo.png", patternBytes(10));
  writeFile(downloads / (std::string(kTemporaryCopyPrefix) + "not-a-uuid"), patternBytes(10));
  std::filesystem::create_directory(downloads / other);
  std::filesystem::create_symlink(source, downloads / linked);
  // The earlier run's note, as it wrote it: each path ended by a NUL.
  std::string note;
  for (const std::string& name :
       {partial, std::string("photo.png"), std::string(kTemporaryCopyPrefix) + "not-a-uuid", other,
        linked}) {
    note += (downloads / name).string();
    note.push_back('\0');
  }
  note += partial;  // relative: names nothing
  note.push_back('\0');
  std::filesystem::create_directories(notes);
  writeFile(notes / "earlier", platform::Bytes(note.begin(), note.end()));

  CopiesInFlight next;
  next.keepNotesIn(notes);
  EXPECT_EQ(next.removeLeftByEarlierRuns(), 1);
  EXPECT_FALSE(std::filesystem::exists(downloads / partial));
  EXPECT_EQ(entryNames(downloads).size(), 4U);
  EXPECT_EQ(readFile(source), content) << "a link's target is never touched";
  EXPECT_TRUE(entryNames(notes).empty());
}

TEST_F(SaveCopyTest, ACopyIsNotedWhileItRunsAndTheNoteGoesAfter) {
  const std::filesystem::path notes = dir / "profile" / CopyNotes::kFolderName;
  copies.keepNotesIn(notes);
  saveCopy(source, downloads / "photo.png", copies);
  EXPECT_EQ(readFile(downloads / "photo.png"), content);
  EXPECT_TRUE(entryNames(notes).empty());
  struct stat info {};
  ASSERT_EQ(::stat(notes.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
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
