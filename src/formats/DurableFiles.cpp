/*
 * Makes written files survive a power loss, together with the folder entries that name them. Paths
 * are collected by add, and wait then picks one of two ways: a single sync of the whole file
 * system, when many files are involved and little unrelated data is waiting, or an fsync of each
 * file and folder shared among several threads. The choice rests on the kernel's count of
 * unwritten memory. Nothing is promised until wait returns, and a failure comes out of it as an
 * exception.
 */
#include "formats/DurableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "formats/FileWriteError.h"
#include "platform/FileHandle.h"

namespace tindrel::formats {
namespace fs = std::filesystem;

namespace {

// A trailing slash leaves an empty last part, and parent_path would then give the root itself
// instead of the folder holding it: "/w/top/" becomes "/w/top".
fs::path normalRoot(const fs::path& root) {
  fs::path top = root.lexically_normal();
  if (!top.has_filename()) top = top.parent_path();
  return top;
}

// The folders above `file`'s own up to the one holding `top`; none for a file outside `top`.
std::vector<fs::path> upperFolders(const fs::path& normal, const fs::path& top) {
  std::vector<fs::path> folders;
  const fs::path relative = normal.lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") return folders;
  // For the root /w/top and the file /w/top/a/b/f this gives /w/top/a and /w/top. The file's own
  // folder and /w are added by foldersNaming.
  for (fs::path folder = normal.parent_path().parent_path(); folder != top.parent_path();
       folder = folder.parent_path()) {
    folders.push_back(folder);
  }
  return folders;
}

// A file still marked unfinished is write-only for its owner; fsync reaches a file through
// either access mode.
platform::FileHandle openForSync(const fs::path& path, bool folder) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0);
  platform::FileHandle handle(::open(path.c_str(), O_RDONLY | flags));
  // Only files get the second try, since a folder cannot be opened for writing.
  if (!handle.isOpen() && errno == EACCES && !folder)
    handle = platform::FileHandle(::open(path.c_str(), O_WRONLY | flags));
  return handle;
}

void flush(const fs::path& path, bool folder) {
  // The error carries the folder concerned: the one holding a file, or the folder itself.
  const fs::path& written = folder ? path : path.parent_path();
  platform::FileHandle handle = openForSync(path, folder);
  if (!handle.isOpen()) {
    const int error = errno;
    throw FileWriteError(error, "open " + path.string(), written);
  }
  if (::fsync(handle.fd()) != 0) throw FileWriteError(errno, "fsync " + path.string(), written);
}

// Everything the file system holding `root` still has to write, whoever wrote it.
void syncFileSystemOf(const fs::path& root) {
  platform::FileHandle handle(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.isOpen()) {
    const int error = errno;
    throw FileWriteError(error, "open " + root.string(), root);
  }
  if (::syncfs(handle.fd()) != 0) throw FileWriteError(errno, "syncfs " + root.string(), root);
}

std::optional<std::int64_t> unwrittenOnThisMachine() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return unwrittenBytes(text);
}

// Whether one sync of the file system holding `root` is the cheaper way to make `files`
// durable; never when a file is not on that file system or cannot be looked at.
bool wholeFileSystemFits(const std::vector<fs::path>& files, const fs::path& root) {
  if (files.size() < kManyDurableFiles) return false;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return false;
  const dev_t device = info.st_dev;
  std::int64_t written = 0;
  for (const fs::path& file : files) {
    // A file that is missing or on another device sends the whole batch to the separate flushes,
    // where a missing one is reported as an error.
    if (::lstat(file.c_str(), &info) != 0 || info.st_dev != device) return false;
    written += info.st_size;
  }
  return syncsWholeFileSystem(files.size(), written, unwrittenOnThisMachine());
}

}  // namespace

// Only starts the writing and does not wait for it, nor does it write the file's metadata, so it
// makes nothing durable. That is why its result can be ignored.
void startWriteBack(int fd, std::int64_t offset, std::int64_t length) noexcept {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

std::vector<fs::path> foldersNaming(const std::vector<fs::path>& files, const fs::path& root) {
  std::vector<fs::path> folders;
  if (files.empty()) return folders;
  const fs::path top = normalRoot(root);
  for (const fs::path& file : files) {
    const fs::path normal = file.lexically_normal();
    // A file outside `root` still needs the entry in its own folder.
    folders.push_back(normal.parent_path());
    for (fs::path& folder : upperFolders(normal, top)) folders.push_back(std::move(folder));
  }
  // The root's own name is an entry in its parent, so that folder is flushed too. Files x and y in
  // /w/top/a give /w, /w/top and /w/top/a, once each after the sort.
  folders.push_back(top.parent_path());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

bool syncsWholeFileSystem(std::size_t files, std::int64_t writtenBytes,
                          std::optional<std::int64_t> unwrittenOnMachine) {
  if (files < kManyDurableFiles || !unwrittenOnMachine) return false;
  // The allowance for other programs' data grows with the number of files, as each one spared
  // saves an fsync, up to a fixed ceiling.
  const std::int64_t tolerated =
      std::min(static_cast<std::int64_t>(files) * kUnrelatedBytesPerFile, kUnrelatedBytesTolerated);
  return *unwrittenOnMachine <= writtenBytes + tolerated;
}

std::optional<std::int64_t> unwrittenBytes(std::string_view meminfo) {
  // Also keeps the arithmetic in range: 2^40 KiB is 2^50 bytes, far below what 64 bits hold.
  constexpr std::int64_t kMostKibibytes = std::int64_t{1} << 40;
  std::int64_t total = 0;
  int found = 0;
  std::istringstream lines{std::string(meminfo)};
  std::string name;
  std::int64_t kibibytes = 0;
  std::string unit;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // A value beyond any machine's memory is not believed.
    if (!(fields >> name >> kibibytes >> unit) || unit != "kB" || kibibytes < 0 ||
        kibibytes > kMostKibibytes) {
      continue;
    }
    // Names are matched whole, colon included, so "WritebackTmp:" is not counted. Dirty at 12 kB
    // and Writeback at 4 kB give 16384 bytes; with one of them missing the amount is unknown, not
    // zero.
    if (name == "Dirty:" || name == "Writeback:") {
      total += kibibytes * 1024;
      ++found;
    }
  }
  if (found != 2) return std::nullopt;
  return total;
}

ParallelDurableFiles::ParallelDurableFiles(fs::path root, std::size_t atOnce, WholeFileSystem whole)
    : root_(std::move(root)), atOnce_(std::max<std::size_t>(atOnce, 1)), whole_(whole) {}

void ParallelDurableFiles::add(const fs::path& file) { files_.push_back(file); }

void ParallelDurableFiles::wait() {
  // The list is emptied first, so the object can take new files afterwards, but after a failure
  // the old ones must be added again.
  const std::vector<fs::path> files = std::exchange(files_, {});
  if (whole_ == WholeFileSystem::whenCheaper && wholeFileSystemFits(files, root_)) {
    syncFileSystemOf(root_);
    return;
  }
  std::vector<fs::path> folders = foldersNaming(files, root_);
  const std::size_t count = files.size() + folders.size();
  std::atomic<std::size_t> next{0};
  std::mutex guard;
  std::exception_ptr failure;
  const auto work = [&] {
    // Each index is handed out once: with 3 files and 2 folders, 0 to 2 are files and 3 to 4
    // folders. A folder may be flushed while a file is still under way; only the end of the whole
    // step counts.
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        if (i < files.size()) {
          flush(files[i], false);
        } else {
          flush(folders[i - files.size()], true);
        }
      } catch (...) {
        const std::lock_guard lock(guard);
        if (!failure) failure = std::current_exception();
        // The step fails whatever else is flushed: the rest need not be waited for.
        next = count;
      }
    }
  };
  {
    // The threads are joined when this block ends, so `failure` can be read after it without the
    // lock and no thread outlives the locals it refers to.
    std::vector<std::jthread> threads;
    // Starts at 1 because the calling thread works as well; if no thread can be created, it does
    // everything alone.
    for (std::size_t i = 1; i < std::min(atOnce_, count); ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no thread to spare: fewer do the work
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<DurableFiles> durableFilesUnder(const fs::path& root) {
  return std::make_unique<ParallelDurableFiles>(root);
}

// Covers the names in this one folder, not the contents of the files they name.
void makeEntriesDurable(const fs::path& folder) { flush(folder, true); }

void makeDurable(const std::vector<fs::path>& files, const fs::path& root) {
  ParallelDurableFiles durable(root);
  for (const fs::path& file : files) durable.add(file);
  durable.wait();
}

}  // namespace tindrel::formats
