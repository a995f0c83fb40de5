#pragma once

#include <cstddef>

#include "platform/Bytes.h"
#include "platform/FileHandle.h"

namespace tindrel::formats {

// Where a package's bytes come from: a file that is complete, or one still arriving from the
// network while it is read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // What is there, at most out.size() bytes; 0 only at the end.
  virtual std::size_t readSome(platform::MutableByteView out) = 0;
  // False when reading `count` bytes would wait for bytes still to come. A reader settles what
  // it holds before it waits, so that a fault already read is not kept back by a slow source.
  virtual bool holdsAtLeast(std::size_t count) {
    static_cast<void>(count);
    return true;
  }
};

// A complete file, read through a handle the caller keeps.
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(platform::FileHandle& handle) : handle_(handle) {}
  std::size_t readSome(platform::MutableByteView out) override { return handle_.readSome(out); }

 private:
  platform::FileHandle& handle_;
};

// Exactly out.size() bytes, or TransferError::incomplete at an early end.
void readExactlyInto(ByteSource& source, platform::MutableByteView out);

}  // namespace tindrel::formats
