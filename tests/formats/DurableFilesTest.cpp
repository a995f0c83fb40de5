#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "formats/DurableFiles.h"
#include "formats/FileWriteError.h"
#include "support/TempDir.h"

namespace tindrel::formats {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct NamingCase {
  std::string what;
  std::vector<fs::path> files;
  fs::path root;
  std::vector<fs::path> folders;
};

// A file restored into a folder of its own under the received folder is named by that folder,
// and that folder by the received folder; nothing beside them (a spool, the partial downloads)
// is among what a check waits for.
TEST(FoldersNaming, AreTheFoldersOnTheWayUpToTheRootAndTheRootsOwn) {
  const std::vector<NamingCase> cases = {
      {"none", {}, "/w/received", {}},
      {"one restored file",
       {"/w/received/.tindrel-a/one.txt"},
       "/w/received",
       {"/w", "/w/received", "/w/received/.tindrel-a"}},
      {"two, each folder once",
       {"/w/received/.tindrel-a/one.txt", "/w/received/.tindrel-b/two.txt",
        "/w/received/.tindrel-a/again.txt"},
       "/w/received/",
       {"/w", "/w/received", "/w/received/.tindrel-a", "/w/received/.tindrel-b"}},
      {"directly in the root", {"/w/received/top.txt"}, "/w/received", {"/w", "/w/received"}},
      {"deeper", {"/w/r/a/b/c.txt"}, "/w/r", {"/w", "/w/r", "/w/r/a", "/w/r/a/b"}},
      {"outside the root: its own folder only",
       {"/elsewhere/x/f.txt"},
       "/w/received",
       {"/elsewhere/x", "/w"}},
  };
  for (const NamingCase& item : cases) {
    EXPECT_EQ(foldersNaming(item.files, item.root), item.folders) << item.what;
  }
}

// Many small files are synced with the whole file system only while that adds little: never
// beside someone else's large unwritten copy, never for a few (large) files, never blind.
TEST(SyncsWholeFileSystem, OnlyForManyFilesAndLittleElseUnwritten) {
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  struct Case {
    const char* what;
    std::size_t files;
    std::int64_t written;
    std::optional<std::int64_t> unwritten;
    bool whole;
  };
  const Case cases[] = {
      {"20,000 small files, little else", 20000, 20 * kMiB, 30 * kMiB, true},
      {"at the bound", 20000, 20 * kMiB, 20 * kMiB + kUnrelatedBytesTolerated, true},
      {"beside 1 GiB unwritten", 20000, 20 * kMiB, 1044 * kMiB, false},
      {"just past the bound", 20000, 20 * kMiB, 20 * kMiB + kUnrelatedBytesTolerated + 1, false},
      {"fewer files tolerate less", kManyDurableFiles, kMiB,
       kMiB + kManyDurableFiles * kUnrelatedBytesPerFile, true},
      {"fewer files, just past", kManyDurableFiles, kMiB,
       kMiB + kManyDurableFiles * kUnrelatedBytesPerFile + 1, false},
      {"a few files", kManyDurableFiles - 1, 10 * kMiB, 0, false},
      {"one large file", 1, 256 * kMiB, 256 * kMiB, false},
      {"unknown", 20000, 20 * kMiB, std::nullopt, false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(syncsWholeFileSystem(item.files, item.written, item.unwritten), item.whole)
        << item.what;
  }
}

TEST(UnwrittenBytes, AddsDirtyAndWritebackAndTrustsNothingElse) {
  EXPECT_EQ(unwrittenBytes("MemTotal:       24000000 kB\nDirty:              1200 kB\n"
                           "Writeback:            34 kB\nWritebackTmp:      999 kB\n"),
            std::int64_t{1234} * 1024);
  EXPECT_EQ(unwrittenBytes("Dirty: 5 kB\n"), std::nullopt) << "write-back missing";
  EXPECT_EQ(unwrittenBytes("Dirty: 5 MB\nWriteback: 0 kB\n"), std::nullopt) << "unknown unit";
  EXPECT_EQ(unwrittenBytes("Dirty: -5 kB\nWriteback: 0 kB\n"), std::nullopt);
  EXPECT_EQ(unwrittenBytes("Dirty: 99999999999999999 kB\nWriteback: 0 kB\n"), std::nullopt);
  EXPECT_EQ(unwrittenBytes(""), std::nullopt);
}

// A check deletes the only other copy of what it restored once this returns, so a flush that
// could not run must say so, as a failed write into that folder.
TEST(ParallelDurableFiles, WaitsForWrittenFilesAndFailsAsAWriteForOneThatIsGone) {
  TempDir dir;
  const fs::path root = dir.path() / "received";
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    const fs::path folder = root / (".tindrel-" + std::to_string(i));
    fs::create_directories(folder);
    files.push_back(folder / "restored.bin");
    testing::writeFile(files.back(), testing::patternBytes(100 + i));
  }
  EXPECT_NO_THROW(makeDurable(files, root));
  EXPECT_NO_THROW(makeDurable({}, root));
  for (const std::size_t atOnce : {1, 3}) {
    ParallelDurableFiles durable(root, atOnce);
    for (const fs::path& file : files) durable.add(file);
    EXPECT_NO_THROW(durable.wait()) << atOnce;
  }

  const fs::path gone = root / ".tindrel-gone" / "restored.bin";
  ParallelDurableFiles durable(root, 3);
  durable.add(gone);
  for (const fs::path& file : files) durable.add(file);
  try {
    durable.wait();
    ADD_FAILURE() << "a file that is gone was made durable";
  } catch (const FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.folder(), gone.parent_path());
  }
}

// A relay check adds files, waits, and may add and wait again; one left without its wait (a
// step that failed first) lets its threads go.
TEST(ParallelDurableFiles, WaitsAgainForFilesAddedAfterAWaitAndEndsWithoutOne) {
  TempDir dir;
  const fs::path first = dir.path() / "a" / "first.bin";
  const fs::path second = dir.path() / "b" / "second.bin";
  fs::create_directories(first.parent_path());
  fs::create_directories(second.parent_path());
  testing::writeFile(first, testing::patternBytes(10));
  ParallelDurableFiles durable(dir.path(), 2);
  durable.add(first);
  EXPECT_NO_THROW(durable.wait());
  durable.add(second);
  fs::remove_all(second.parent_path());
  EXPECT_THROW(durable.wait(), FileWriteError) << "the second file was not waited for";

  ParallelDurableFiles unwaited(dir.path(), 4);
  unwaited.add(first);
}

// A file left write-only (still marked unfinished) is reached through its other access mode.
TEST(ParallelDurableFiles, ReachesAFileItsOwnerCannotRead) {
  TempDir dir;
  const fs::path file = dir.path() / "write-only.bin";
  testing::writeFile(file, testing::patternBytes(10));
  fs::permissions(file, fs::perms::owner_write);
  EXPECT_NO_THROW(makeDurable({file}, dir.path()));
}

}  // namespace
}  // namespace tindrel::formats
