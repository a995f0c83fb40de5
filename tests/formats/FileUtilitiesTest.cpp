/*
 * Exercises the file helpers against real files, folders, links and FIFOs in temporary folders.
 * Opening, creating and moving must never follow a link, block on a FIFO or replace an existing
 * item. Failures are checked by type as well: a refused creation, write or move gives a
 * FileWriteError naming the folder, an unsuitable source gives a TransferError, and a failed open
 * for reading stays a plain system_error. Only the quiet removals ignore a missing item.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "formats/FileUtilities.h"
#include "formats/TransferError.h"
#include "support/TempDir.h"

namespace tindrel::formats {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission, set-id and sticky bits, so results
// compare directly with octal modes. If stat fails, the failure is recorded and 0 is returned.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ReadExactly, ReturnsExactlyTheCountOrFailsAsIncomplete) {
  TempDir dir;
  testing::writeFile(dir / "ten", testing::patternBytes(10));
  platform::FileHandle handle = openFileHandle(dir / "ten", FileAccess::reading);
  // A count of zero or below reads nothing and leaves the offset alone, so the read of four below
  // still starts at the first byte.
  EXPECT_TRUE(readExactly(handle, 0).empty());
  EXPECT_TRUE(readExactly(handle, -3).empty());
  const platform::Bytes all = testing::patternBytes(10);
  EXPECT_EQ(readExactly(handle, 4), platform::Bytes(all.begin(), all.begin() + 4));

  // The first handle already stands at offset 4, so a new one is needed to show that 11 bytes are
  // refused for a file of ten.
  platform::FileHandle again = openFileHandle(dir / "ten", FileAccess::reading);
  try {
    readExactly(again, 11);
    ADD_FAILURE() << "an early end of file was not reported";
  } catch (const TransferError& error) {
    EXPECT_EQ(error, TransferError::incomplete());
  }
}

TEST(OpenFileHandle, WritingNeitherCreatesNorTruncates) {
  TempDir dir;
  EXPECT_THROW(openFileHandleForWriting(dir / "missing"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));

  testing::writeFile(dir / "f", testing::patternBytes(8));
  platform::FileHandle out = openFileHandleForWriting(dir / "f");
  const platform::Bytes two = {0xAA, 0xBB};
  out.writeAll(two);
  out.close();
  // Two bytes are written over a file of eight. The other six must survive, which they would not
  // if the open truncated.
  auto expected = testing::patternBytes(8);
  expected[0] = 0xAA;
  expected[1] = 0xBB;
  EXPECT_EQ(testing::readFile(dir / "f"), expected);
}

// Opens `path` on another thread and waits a bounded time for the outcome. Should the open block
// on a FIFO, the other end is opened so that the thread returns and the test can fail cleanly.
std::optional<std::exception_ptr> openOutcome(const fs::path& path, FileAccess access) {
  auto outcome = std::async(std::launch::async, [path, access]() -> std::exception_ptr {
    try {
      openFileHandle(path, access);
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
  if (outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return outcome.get();
  // A FIFO open waits for the opposite end, so a blocked reader is freed by a writer and a blocked
  // writer by a reader. O_NONBLOCK keeps this open from blocking in turn. Without it the wait
  // below, and the destructor of the std::async future, could hang.
  const int otherEnd = ::open(
      path.c_str(), (access == FileAccess::reading ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (otherEnd >= 0) ::close(otherEnd);
  outcome.wait();
  return std::nullopt;
}

// Fault: a path swapped for a FIFO blocked the open for good, and a link was followed.
TEST(OpenFileHandle, RefusesWhatIsNotARegularFileAtOnceWithoutFollowingLinks) {
  TempDir dir;
  testing::writeFile(dir / "regular", testing::patternBytes(4));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "regular", dir / "link-to-regular");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_directory(dir / "folder");

  const TransferError refused = TransferError::message(TransferError::kUnreadableSource);
  for (const auto access : {FileAccess::reading, FileAccess::writing}) {
    for (const char* name : {"fifo", "link-to-regular", "link-to-fifo", "folder"}) {
      SCOPED_TRACE(std::string(name) + (access == FileAccess::reading ? " read" : " write"));
      const auto outcome = openOutcome(dir / name, access);
      ASSERT_TRUE(outcome.has_value()) << "the open blocked";
      // The system itself refuses to open a folder for writing, so any error is accepted here.
      // Opening one for reading would succeed at system level, so that case goes on to the exact
      // check below.
      if (std::string(name) == "folder" && access == FileAccess::writing) {
        EXPECT_TRUE(*outcome) << "a folder was opened for writing";
        continue;
      }
      try {
        // Rethrowing a null exception_ptr is undefined, so an open that wrongly succeeded is
        // turned into a thrown int. It lands in the catch-all below and is reported as a failure.
        std::rethrow_exception(*outcome ? *outcome : std::make_exception_ptr(0));
      } catch (const TransferError& error) {
        EXPECT_EQ(error, refused);
      } catch (...) {
        ADD_FAILURE() << "not refused as an unreadable file";
      }
    }
  }
  // The opens for writing through the link must not have touched its target.
  EXPECT_EQ(testing::readFile(dir / "regular"), testing::patternBytes(4));
}

TEST(OpenFileHandle, GivesABlockingDescriptorForARegularFile) {
  TempDir dir;
  testing::writeFile(dir / "regular", testing::patternBytes(4));
  for (const auto access : {FileAccess::reading, FileAccess::writing}) {
    platform::FileHandle handle = openFileHandle(dir / "regular", access);
    // O_NONBLOCK is a file status flag, read with F_GETFL, while close-on-exec belongs to the
    // descriptor and needs F_GETFD. A flag used to avoid blocking on a FIFO must be gone by the
    // time the handle is returned.
    const int flags = ::fcntl(handle.fd(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(handle.fd(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(CreateEmptyFile, NeverTakesAnExistingName) {
  TempDir dir;
  createEmptyFile(dir / "new");
  EXPECT_EQ(fs::file_size(dir / "new"), 0u);
  testing::writeFile(dir / "taken", testing::patternBytes(3));
  EXPECT_THROW(createEmptyFile(dir / "taken"), std::system_error);
  // The size of 3 shows that the refused creation did not empty the file.
  EXPECT_EQ(fs::file_size(dir / "taken"), 3u);
}

TEST(CreatePrivateDirectory, MakesEveryNewLevelOwnerOnlyAndLeavesExistingOnes) {
  TempDir dir;
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", static_cast<fs::perms>(0755));
  // Under this mask a folder made with the default mode gets 0755, so 0700 below can only come
  // from a mode that was asked for. The old mask is put back because it applies to the whole
  // process.
  const mode_t oldMask = ::umask(022);
  createPrivateDirectory(dir / "open" / "a" / "b" / "c");
  ::umask(oldMask);
  EXPECT_EQ(modeOf(dir / "open"), 0755u);
  for (const char* level : {"open/a", "open/a/b", "open/a/b/c"}) {
    EXPECT_EQ(modeOf(dir / level), 0700u) << level;
  }
  // A folder that already exists is accepted, and its wider mode is not tightened.
  createPrivateDirectory(dir / "open");
  EXPECT_EQ(modeOf(dir / "open"), 0755u);

  testing::writeFile(dir / "file", {});
  EXPECT_THROW(createPrivateDirectory(dir / "file" / "below"), std::system_error);
  EXPECT_THROW(createPrivateDirectory(dir / "file"), std::system_error);
}

TEST(MoveItemWithoutReplacing, RefusesAnExistingDestination) {
  TempDir dir;
  // The two files get different bytes of equal length, so contents and not size tell which one is
  // at the destination.
  testing::writeFile(dir / "from", testing::patternBytes(5, 1));
  testing::writeFile(dir / "to", testing::patternBytes(5, 2));
  EXPECT_THROW(moveItemWithoutReplacing(dir / "from", dir / "to"), std::system_error);
  EXPECT_EQ(testing::readFile(dir / "to"), testing::patternBytes(5, 2));
  moveItemWithoutReplacing(dir / "from", dir / "moved");
  EXPECT_FALSE(fs::exists(dir / "from"));
  EXPECT_EQ(testing::readFile(dir / "moved"), testing::patternBytes(5, 1));
}

// The folder a refused step names, or nothing when it threw anything but FileWriteError.
std::optional<fs::path> folderOfWriteError(const std::function<void()>& step) {
  try {
    step();
  } catch (const FileWriteError& error) {
    return error.folder();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  ADD_FAILURE() << "the step did not fail";
  return std::nullopt;
}

// Fault pinned: a folder that refused a restore failed like a file that could not be read, so
// the user was told Tindrel could not open the file.
TEST(FileWriteError, RefusedCreationsWritesAndMovesNameTheFolderAndReadsStayPlain) {
  TempDir dir;
  // A file where a folder must be refuses every creation below it, whoever runs the test.
  const fs::path blocker = dir / "received";
  testing::writeFile(blocker, {});
  testing::writeFile(dir / "from", testing::patternBytes(2));
  struct Case {
    const char* name;
    std::function<void()> step;
    std::optional<fs::path> folder;
  };
  // The folder named is the nearest one that exists on the way, not always the direct parent:
  // creating received/.tindrel-1/deeper names received. When the refused folder is itself the file
  // in the way, its own path is named. Reading below the same blocker gives no folder, since
  // nothing was being written.
  const Case cases[] = {
      {"create a file", [&] { createEmptyFile(blocker / "new"); }, blocker},
      {"open a file for writing", [&] { openFileHandle(blocker / "x", FileAccess::writing); },
       blocker},
      {"create a folder below a file",
       [&] { createPrivateDirectory(blocker / ".tindrel-1" / "deeper"); }, blocker},
      {"create a folder where a file is", [&] { createPrivateDirectory(blocker); }, blocker},
      {"move a file in", [&] { moveItemWithoutReplacing(dir / "from", blocker / "to"); }, blocker},
      {"open a file for reading", [&] { openFileHandle(blocker / "x", FileAccess::reading); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folderOfWriteError(c.step), c.folder);
  }
  // A refused move must leave its source in place.
  EXPECT_TRUE(fs::exists(dir / "from"));

  // Permissions hold back everyone but root.
  if (::geteuid() == 0) return;
  const fs::path closed = dir / "closed";
  fs::create_directory(closed);
  // Without the owner's write permission the folder can be entered and listed, but nothing can be
  // created in it.
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(folderOfWriteError([&] { createEmptyFile(closed / "new"); }), closed);
  // Neither a nor b exists, so the error names the closed folder that refused the first level.
  EXPECT_EQ(folderOfWriteError([&] { createPrivateDirectory(closed / "a" / "b"); }), closed);
  fs::permissions(closed, fs::perms::owner_all);
}

TEST(RemoveItemQuietly, RemovesFoldersAndIgnoresMissingItems) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  testing::writeFile(dir / "a" / "b" / "f", testing::patternBytes(1));
  removeItemQuietly(dir / "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
  // Removing something that was never there must not throw.
  removeItemQuietly(dir / "never-there");
  testing::writeFile(dir / "kept", {});
  // The flag decides alone: true leaves the file, false removes it.
  removeUnlessKept(true, dir / "kept");
  EXPECT_TRUE(fs::exists(dir / "kept"));
  removeUnlessKept(false, dir / "kept");
  EXPECT_FALSE(fs::exists(dir / "kept"));
}

}  // namespace
}  // namespace tindrel::formats
