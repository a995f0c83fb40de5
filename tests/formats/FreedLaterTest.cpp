/*
 * Exercises a removal that takes a file's name away at once while the space of a large file may be
 * freed a little later. The first two tests look at names and errors alone. The last one removes a
 * burst of large files, counts through /proc the descriptors that still hold them, and needs
 * waitUntilFreed to succeed before it expects none.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "formats/FreedLater.h"
#include "support/TempDir.h"

namespace tindrel::formats {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sparse file: its size puts it past the threshold without writing a byte.
void makeFileOfSize(const fs::path& path, long long size) {
  // O_EXCL refuses a path that already exists. A failed ASSERT ends this helper, not the test that
  // called it.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(descriptor, 0) << path;
  ASSERT_EQ(::ftruncate(descriptor, size), 0);
  ::close(descriptor);
}

// This process's descriptors that still hold one of `names` after its name went.
std::size_t descriptorsStillHolding(const std::vector<fs::path>& names) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor may close between the listing and this read, so the form that reports an error
    // skips the entry instead of throwing.
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error) continue;
    for (const fs::path& name : names) {
      // Linux adds this suffix to the link of an unlinked file. The text must match exactly, so
      // `names` must hold absolute paths without symbolic links.
      if (target == name.string() + " (deleted)") ++count;
    }
  }
  return count;
}

TEST(FreedLater, OnlyTheNameGoesWhateverItNames) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&, const fs::path& beside)> make;
  };
  const std::vector<Case> cases = {
      {"large file", [](const fs::path& p, const fs::path&) { makeFileOfSize(p, 64LL << 20); }},
      {"small file", [](const fs::path& p, const fs::path&) { makeFileOfSize(p, 10); }},
      {"link to a large file",
       [](const fs::path& p, const fs::path& beside) {
         makeFileOfSize(beside, 64LL << 20);
         fs::create_symlink(beside, p);
       }},
      {"FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"empty folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path name = dir / "item";
    const fs::path beside = dir / "target";
    c.make(name, beside);
    removeFileFreeingLater(name);
    // symlink_status looks at the name itself; plain exists would follow a link and take a
    // dangling one for gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
    if (fs::exists(beside)) {
      EXPECT_EQ(fs::file_size(beside), 64u << 20);
    }
  }
}

TEST(FreedLater, AMissingNameIsAnErrorThatTheQuietFormSwallows) {
  TempDir dir;
  try {
    removeFileFreeingLater(dir / "missing");
    FAIL() << "a missing name was taken as removed";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  makeFileOfSize(dir / "folder", 1);
  EXPECT_THROW(removeFileFreeingLater(dir / "folder" / "under a file"), fs::filesystem_error);
  removeFileQuietlyFreeingLater(dir / "missing");
}

TEST(FreedLater, ARemovedLargeFileIsClosedAndNoBurstHoldsMoreThanTheLimit) {
  TempDir dir;
  std::vector<fs::path> names;
  // Three times the limit, so the burst cannot fit under it all at once.
  for (std::size_t i = 0; i < 3 * kFreedLaterLimit; ++i) {
    names.push_back(dir / ("package-" + std::to_string(i)));
    makeFileOfSize(names.back(), kFreedLaterSize);
  }
  for (const fs::path& name : names) {
    removeFileFreeingLater(name);
    EXPECT_FALSE(fs::exists(name));
    EXPECT_LE(descriptorsStillHolding(names), kFreedLaterLimit);
  }
  ASSERT_TRUE(waitUntilFreed(30s));
  EXPECT_EQ(descriptorsStillHolding(names), 0u);
}

}  // namespace
}  // namespace tindrel::formats
