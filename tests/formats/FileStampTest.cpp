/*
 * Checks FileStamp, the size and dates by which a file is recognised as unchanged. Stamps are
 * taken from real files in a temporary folder, then built by hand to test equality and hashing.
 * Anything but a regular file is refused with a TransferError, while a missing file gives a
 * filesystem_error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unordered_set>

#include "formats/FileStamp.h"
#include "formats/TransferError.h"
#include "support/TempDir.h"

namespace tindrel::formats {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(FileStamp, ReadsSizeAndDatesOfARegularFile) {
  TempDir dir;
  testing::writeFile(dir / "a.bin", testing::patternBytes(1234));
  const FileStamp stamp = FileStamp::of(dir / "a.bin");
  EXPECT_EQ(stamp.size, 1234);
  ASSERT_TRUE(stamp.modified);
  EXPECT_EQ(FileStamp::of(dir / "a.bin"), stamp);

  // A new modification time alone is a different file.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
  // UTIME_OMIT leaves the access time alone, so just the modification time is set. The size stays
  // 1234, and the date alone must make the stamps differ.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.bin").c_str(), times, 0), 0);
  const FileStamp touched = FileStamp::of(dir / "a.bin");
  EXPECT_EQ(touched.size, 1234);
  EXPECT_NE(touched, stamp);
  // The odd 5 nanoseconds would be lost if the stamp kept whole seconds or microseconds.
  EXPECT_EQ(touched.modified->time_since_epoch(),
            std::chrono::seconds(1'000'000'000) + std::chrono::nanoseconds(5));
}

TEST(FileStamp, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  testing::writeFile(dir / "target", testing::patternBytes(10));
  // The link leads to a regular file, so its refusal shows that links are not followed.
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");
  for (const char* name : {"link", "folder"}) {
    try {
      FileStamp::of(dir / name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const TransferError& error) {
      EXPECT_EQ(error, TransferError::message("Choose a regular file that Tindrel can read."));
    }
  }
  // The path travels with the error, so the user can be told which file was gone.
  try {
    FileStamp::of(dir / "missing");
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), dir / "missing");
  }
}

TEST(FileStamp, EqualityAndHashTellAbsentDatesFromPresentOnes) {
  const FileTime t{std::chrono::nanoseconds(42)};
  const FileStamp withCreated{10, t, t};
  const FileStamp withoutCreated{10, t, std::nullopt};
  // A creation date of zero is still a date and must not equal an absent one.
  const FileStamp epochCreated{10, t, FileTime{}};
  EXPECT_NE(withCreated, withoutCreated);
  EXPECT_NE(withoutCreated, epochCreated);
  EXPECT_EQ(withoutCreated, (FileStamp{10, t, std::nullopt}));

  std::unordered_set<FileStamp> set{withCreated, withoutCreated, epochCreated};
  EXPECT_EQ(set.size(), 3u);
  // Equal stamps must hash alike, or an unordered_set could hold both.
  EXPECT_EQ(std::hash<FileStamp>{}(withoutCreated),
            std::hash<FileStamp>{}(FileStamp{10, t, std::nullopt}));
}

}  // namespace
}  // namespace tindrel::formats
