#include "formats/FreedLater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tindrel::formats {
namespace fs = std::filesystem;

namespace {

// Closes the handed-over descriptors one after another. It lives as long as the process: a
// descriptor still waiting at exit is closed by the kernel, which frees the file then.
class Closer {
 public:
  static Closer& shared() {
    static Closer* const closer = new Closer;
    return *closer;
  }

  // False when the caller must close `descriptor` itself.
  bool take(int descriptor) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() + closing_ >= kFreedLaterLimit) return false;
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    waiting_.push_back(descriptor);
    changed_.notify_all();
    return true;
  }

  bool waitUntilFreed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_.empty() && closing_ == 0; });
  }

 private:
  Closer() = default;

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !waiting_.empty(); });
      const int descriptor = waiting_.front();
      waiting_.pop_front();
      ++closing_;
      lock.unlock();
      ::close(descriptor);
      lock.lock();
      --closing_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> waiting_;
  std::size_t closing_ = 0;
  bool started_ = false;
};

void removeNow(const fs::path& file) {
  std::error_code error;
  if (!fs::remove(file, error) || error) {
    throw fs::filesystem_error(
        "remove", file, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
  }
}

}  // namespace

void removeFileFreeingLater(const fs::path& file) {
  // A path descriptor holds the file without opening it: no read permission is needed, and a
  // FIFO or a device is never woken.
  const int descriptor = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    removeNow(file);
    return;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    removeNow(file);
    return;
  }
  if (::unlink(file.c_str()) != 0) {
    const int error = errno;
    ::close(descriptor);
    throw fs::filesystem_error("remove", file, std::error_code(error, std::generic_category()));
  }
  if (status.st_size < kFreedLaterSize || !Closer::shared().take(descriptor)) ::close(descriptor);
}

void removeFileQuietlyFreeingLater(const fs::path& file) noexcept {
  try {
    removeFileFreeingLater(file);
  } catch (...) {
  }
}

bool waitUntilFreed(std::chrono::milliseconds limit) {
  return Closer::shared().waitUntilFreed(limit);
}

}  // namespace tindrel::formats
