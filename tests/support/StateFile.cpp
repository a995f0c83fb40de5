/*
 * Reads and writes the state of service doubles on disk through POSIX descriptors, reporting
 * failures as exceptions. Both writers open the file with the `Descriptor` guard, push the bytes
 * through one shared loop, then take the descriptor back to close it themselves and check the
 * result. Whole-file writes go to a neighbouring file that is renamed into place, while offset
 * writes change the target directly.
 */
#include "support/StateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace tindrel::testing {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Closes on every path out, so a failed write leaks no descriptor.
class Descriptor {
 public:
  // The mode 0600 applies only when open creates the file; an existing one keeps its rights.
  Descriptor(const std::filesystem::path& path, int flags)
      : fd_(::open(path.c_str(), flags, 0600)) {
    if (fd_ < 0) fail("cannot open", path);
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  // Leaves -1 behind, so the destructor won't close the number a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void writeAll(int fd, std::int64_t offset, std::string_view bytes,
              const std::filesystem::path& path) {
  // pwrite may take only part of the bytes: if 4 of 10 go out at offset 100, the next round writes
  // the other 6 at 104.
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("cannot write", path);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
}

}  // namespace

void ownerOnlyStateFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

std::optional<std::string> readStateFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is a normal first start; one that exists but won't open is an error.
    if (!std::filesystem::exists(path)) return std::nullopt;
    fail("cannot read", path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) fail("cannot read", path);
  return std::move(text).str();
}

void writeStateFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  Descriptor file(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  writeAll(file.fd(), 0, text, temporary);
  // Flushed before the rename, or a crash could leave the final name on incomplete contents.
  if (::fsync(file.fd()) != 0) fail("cannot flush", temporary);
  if (::close(file.release()) != 0) fail("cannot close", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename", temporary);
}

void writeAtOffset(const std::filesystem::path& path, std::int64_t offset, std::string_view bytes) {
  // No O_TRUNC here: parts already written at other offsets must survive.
  Descriptor file(path, O_WRONLY | O_CREAT | O_CLOEXEC);
  writeAll(file.fd(), offset, bytes, path);
  if (::close(file.release()) != 0) fail("cannot close", path);
}

}  // namespace tindrel::testing
