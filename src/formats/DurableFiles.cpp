#include "formats/DurableFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "formats/FileWriteError.h"
#include "platform/FileHandle.h"

namespace tindrel::formats {
namespace fs = std::filesystem;

namespace {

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
  if (!handle.isOpen() && errno == EACCES && !folder)
    handle = platform::FileHandle(::open(path.c_str(), O_WRONLY | flags));
  return handle;
}

void flush(const fs::path& path, bool folder) {
  const fs::path& written = folder ? path : path.parent_path();
  platform::FileHandle handle = openForSync(path, folder);
  if (!handle.isOpen()) {
    const int error = errno;
    throw FileWriteError(error, "open " + path.string(), written);
  }
  if (::fsync(handle.fd()) != 0) throw FileWriteError(errno, "fsync " + path.string(), written);
}

}  // namespace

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
  folders.push_back(top.parent_path());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

ParallelDurableFiles::ParallelDurableFiles(fs::path root, std::size_t atOnce)
    : root_(std::move(root)), atOnce_(std::max<std::size_t>(atOnce, 1)) {}

void ParallelDurableFiles::add(const fs::path& file) { files_.push_back(file); }

void ParallelDurableFiles::wait() {
  const std::vector<fs::path> files = std::exchange(files_, {});
  std::vector<fs::path> folders = foldersNaming(files, root_);
  const std::size_t count = files.size() + folders.size();
  std::atomic<std::size_t> next{0};
  std::mutex guard;
  std::exception_ptr failure;
  const auto work = [&] {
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
    std::vector<std::jthread> threads;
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

void makeDurable(const std::vector<fs::path>& files, const fs::path& root) {
  ParallelDurableFiles durable(root);
  for (const fs::path& file : files) durable.add(file);
  durable.wait();
}

}  // namespace tindrel::formats
