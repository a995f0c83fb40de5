#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Bytes.h"

namespace tindrel::testing {

// A file to save whose bytes arrive only when the test lets them: a named pipe that the test
// writes. A copy from it reads what was let through, then waits in its read, as on a stalled
// network folder, until more comes or the gate closes (the end of the file).
class GatedSource {
 public:
  explicit GatedSource(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Read and write, so the open does not wait for a reader and the pipe never ends early.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open the pipe");
  }
  ~GatedSource() { close(); }
  GatedSource(const GatedSource&) = delete;
  GatedSource& operator=(const GatedSource&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Blocks until the copy has taken all but the pipe's buffer of `bytes`.
  void let(platform::ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) throw std::runtime_error("write the pipe");
      done += std::size_t(n);
    }
  }

  // A few bytes if the pipe has room, without waiting: wakes a copy waiting in its read.
  void trickle() {
    const char bytes[512] = {};
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    [[maybe_unused]] const ssize_t n = ::write(fd_, bytes, sizeof bytes);
    ::fcntl(fd_, F_SETFL, flags);
  }

  // The end of the file: a copy waiting in its read finishes.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The size of the one file in `folder` whose name starts with `prefix`; -1 when there is none.
inline std::intmax_t sizeOfFileStartingWith(const std::filesystem::path& folder,
                                            const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      const auto size = std::filesystem::file_size(entry.path(), error);
      return error ? 0 : std::intmax_t(size);
    }
  }
  return -1;
}

}  // namespace tindrel::testing
