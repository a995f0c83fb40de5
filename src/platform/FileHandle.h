#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/Bytes.h"

namespace tindrel::platform {

// An open file descriptor that closes itself. Failures are thrown as std::system_error with
// the operating system's own text, which callers pass through unchanged; a failed write, or a
// failed close after a write, as FileWriteError, so that it never reads as a failed read.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()), written_(other.written_) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release() noexcept;

  // Reads what is there, at most out.size() bytes; 0 means end of file. Retries interrupts.
  std::size_t readSome(MutableByteView out);
  void writeAll(ByteView bytes);
  // Closes and reports a failure to close, which for a file just written can mean lost data.
  void close();
  void closeQuietly() noexcept;

 private:
  int fd_ = -1;
  // Something was written through this handle: closing it may still lose that.
  bool written_ = false;
};

}  // namespace tindrel::platform
