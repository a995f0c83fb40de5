#include "formats/DurableFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "formats/FileWriteError.h"
#include "platform/FileHandle.h"

namespace tindrel::formats {
namespace fs = std::filesystem;

namespace {

struct Item {
  fs::path path;
  bool folder = false;
};

// A file still marked unfinished is write-only for its owner; fsync reaches a file through
// either access mode.
platform::FileHandle openForSync(const Item& item) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | (item.folder ? O_DIRECTORY : 0);
  platform::FileHandle handle(::open(item.path.c_str(), O_RDONLY | flags));
  if (!handle.isOpen() && errno == EACCES && !item.folder)
    handle = platform::FileHandle(::open(item.path.c_str(), O_WRONLY | flags));
  return handle;
}

void syncItem(const Item& item) {
  const fs::path& folder = item.folder ? item.path : item.path.parent_path();
  platform::FileHandle handle = openForSync(item);
  if (!handle.isOpen()) {
    const int error = errno;
    throw FileWriteError(error, "open " + item.path.string(), folder);
  }
  if (::fsync(handle.fd()) != 0) throw FileWriteError(errno, "fsync " + item.path.string(), folder);
}

}  // namespace

void startWriteBack(const fs::path& file) noexcept {
  platform::FileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!handle.isOpen()) return;
  ::sync_file_range(handle.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::vector<fs::path> foldersNaming(const std::vector<fs::path>& files, const fs::path& root) {
  std::vector<fs::path> folders;
  if (files.empty()) return folders;
  fs::path top = root.lexically_normal();
  if (!top.has_filename()) top = top.parent_path();
  for (const fs::path& file : files) {
    const fs::path normal = file.lexically_normal();
    // A file outside `root` still needs the entry in its own folder.
    folders.push_back(normal.parent_path());
    const fs::path relative = normal.lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") continue;
    for (fs::path folder = normal.parent_path().parent_path(); folder != top.parent_path();
         folder = folder.parent_path()) {
      folders.push_back(folder);
    }
  }
  folders.push_back(top.parent_path());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

void makeDurable(const std::vector<fs::path>& files, const fs::path& root) {
  makeDurableAtOnce(files, root, kDurableFilesAtOnce);
}

void makeDurableAtOnce(const std::vector<fs::path>& files, const fs::path& root,
                       std::size_t atOnce) {
  std::vector<Item> items;
  for (const fs::path& file : files) items.push_back({file, false});
  for (fs::path& folder : foldersNaming(files, root)) items.push_back({std::move(folder), true});
  std::atomic<std::size_t> next{0};
  std::mutex guard;
  std::exception_ptr failure;
  const auto work = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      try {
        syncItem(items[i]);
      } catch (...) {
        const std::lock_guard lock(guard);
        if (!failure) failure = std::current_exception();
        // Whatever failed, the call fails: the rest need not be waited for.
        next = items.size();
      }
    }
  };
  const std::size_t helpers = std::min(std::max<std::size_t>(atOnce, 1), items.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tindrel::formats
