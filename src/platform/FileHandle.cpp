#include "platform/FileHandle.h"

#include <errno.h>
#include <unistd.h>

#include <system_error>

#include "platform/FileWriteError.h"

namespace tindrel::platform {

FileHandle::~FileHandle() { closeQuietly(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    closeQuietly();
    written_ = other.written_;
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::size_t FileHandle::readSome(platform::MutableByteView out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
  }
}

void FileHandle::writeAll(platform::ByteView bytes) {
  written_ = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A file grown past what the system allows (EFBIG) is one Tindrel could not save, not one
      // too large to read. The folder is not known here.
      throw FileWriteError(errno, "write", {});
    }
    done += static_cast<std::size_t>(n);
  }
}

void FileHandle::close() {
  const int fd = release();
  // Linux releases the descriptor even when close reports an error; never retry it.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    if (written_) throw FileWriteError(errno, "close", {});
    throw std::system_error(errno, std::generic_category(), "close");
  }
}

void FileHandle::closeQuietly() noexcept {
  const int fd = release();
  if (fd >= 0) ::close(fd);
}

}  // namespace tindrel::platform
