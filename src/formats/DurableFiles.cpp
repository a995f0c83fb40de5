#include "formats/DurableFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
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
    : root_(normalRoot(root)), atOnce_(std::max<std::size_t>(atOnce, 1)) {}

ParallelDurableFiles::~ParallelDurableFiles() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  threads_.clear();
}

void ParallelDurableFiles::queue(Item item) {
  if (item.folder && !pendingFolders_.insert(item.path).second) return;
  queue_.push_back(std::move(item));
}

void ParallelDurableFiles::add(const fs::path& file) {
  const fs::path normal = file.lexically_normal();
  {
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    queue({normal, false});
    queue({normal.parent_path(), true});
    for (fs::path& folder : upperFolders(normal, root_)) upper_.insert(std::move(folder));
    upper_.insert(root_.parent_path());
  }
  changed_.notify_one();
  if (threads_.size() < atOnce_) {
    try {
      threads_.emplace_back([this] { work(true); });
    } catch (const std::system_error&) {
      // No thread to spare: the wait does the work itself.
    }
  }
}

void ParallelDurableFiles::work(bool untilClosed) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (untilClosed) changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.folder) pendingFolders_.erase(item.path);
    ++busy_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      flush(item.path, item.folder);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    --busy_;
    if (failure && !failure_) {
      failure_ = failure;
      // The step fails whatever else is flushed: the rest need not be waited for.
      queue_.clear();
      pendingFolders_.clear();
    }
    changed_.notify_all();
  }
}

void ParallelDurableFiles::wait() {
  {
    const std::lock_guard lock(mutex_);
    if (!failure_) {
      for (const fs::path& folder : upper_) queue({folder, true});
    }
    upper_.clear();
  }
  changed_.notify_all();
  work(false);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return busy_ == 0 && queue_.empty(); });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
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
