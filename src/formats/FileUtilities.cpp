#include "formats/FileUtilities.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "formats/FileWriteError.h"
#include "formats/TransferError.h"

namespace tindrel::formats {
namespace {

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// A refused creation, write or move of `path`, which went into `folder`.
[[noreturn]] void throwWriteErrno(const char* what, const std::filesystem::path& path,
                                  const std::filesystem::path& folder) {
  throw FileWriteError(errno, std::string(what) + " " + path.string(), folder);
}

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kUnfinishedFileMode = 0200;
// What a file created by any program gets before the umask narrows it.
constexpr mode_t kDefaultFileMode = 0666;

// The process umask, read without changing it: umask(2) can only set it, and setting it back
// races with other threads creating files. Nothing when the kernel does not say.
std::optional<mode_t> currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kField = "Umask:";
    if (!line.starts_with(kField)) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(kField.size()), nullptr, 8) & 0777);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

platform::FileHandle openFileHandle(const std::filesystem::path& file, FileAccess access) {
  // One open, never through a link and never waiting: a name swapped for a FIFO or a link after
  // the caller looked at it must neither hang us nor lead elsewhere. What the descriptor refers
  // to is then checked on the descriptor itself.
  const int flags = (access == FileAccess::reading ? O_RDONLY : O_WRONLY) | O_NOFOLLOW |
                    O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd;
  do {
    fd = ::open(file.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link (ELOOP), or a FIFO or socket with no one at the other end (ENXIO).
    if (errno == ELOOP || errno == ENXIO) {
      throw TransferError::message(TransferError::kUnreadableSource);
    }
    if (access == FileAccess::writing) throwWriteErrno("open", file, file.parent_path());
    throwErrno("open", file);
  }
  platform::FileHandle handle(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) throwErrno("stat", file);
  if (!S_ISREG(info.st_mode)) throw TransferError::message(TransferError::kUnreadableSource);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) throwErrno("fcntl", file);
  return handle;
}

platform::FileHandle openFileHandleForWriting(const std::filesystem::path& file) {
  return openFileHandle(file, FileAccess::writing);
}

void createEmptyFile(const std::filesystem::path& file, FileCompletion completion) {
  const mode_t mode =
      completion == FileCompletion::finished ? kPrivateFileMode : kUnfinishedFileMode;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throwWriteErrno("create", file, file.parent_path());
  platform::FileHandle handle(fd);
  // Exactly write-only, whatever the umask made of it.
  if (completion == FileCompletion::unfinished && ::fchmod(fd, kUnfinishedFileMode) != 0) {
    throwWriteErrno("chmod", file, file.parent_path());
  }
  handle.close();
}

void markFinished(platform::FileHandle& handle) {
  if (::fchmod(handle.fd(), kPrivateFileMode) != 0) throw FileWriteError(errno, "chmod", {});
}

void giveDefaultPermissions(platform::FileHandle& handle) {
  const std::optional<mode_t> mask = currentUmask();
  // Without the umask the file stays owner-only, never wider than the user allows.
  if (!mask) return;
  // Whatever the umask, the owner can still read and write what was restored for them.
  const mode_t mode = (kDefaultFileMode & ~*mask) | kPrivateFileMode;
  if (::fchmod(handle.fd(), mode) != 0) throw FileWriteError(errno, "chmod", {});
}

void readExactlyInto(platform::FileHandle& handle, platform::MutableByteView out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = handle.readSome(out.subspan(done));
    if (n == 0) throw TransferError::incomplete();
    done += n;
  }
}

platform::Bytes readExactly(platform::FileHandle& handle, std::int64_t count) {
  if (count <= 0) return {};
  platform::Bytes bytes(static_cast<std::size_t>(count));
  readExactlyInto(handle, bytes);
  return bytes;
}

void createPrivateDirectory(const std::filesystem::path& folder) {
  // Walk down from the first missing level so that every folder we make is owner-only, not
  // only the last one. Every failure here is one of creating a folder: it names the folder the
  // new one was to go into, or the file that stands where a folder must be.
  std::vector<std::filesystem::path> missing;
  for (auto level = folder.lexically_normal(); !level.empty(); level = level.parent_path()) {
    struct stat info;
    if (::stat(level.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        throwWriteErrno("mkdir", level, level);
      }
      break;
    }
    // A file above this level: the walk goes on up to it.
    if (errno != ENOENT && errno != ENOTDIR) throwWriteErrno("stat", level, level.parent_path());
    missing.push_back(level);
    if (level == level.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
      struct stat info;
      // Another thread may have made it meanwhile; a folder is all we need.
      if (errno == EEXIST && ::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      throwWriteErrno("mkdir", *it, it->parent_path());
    }
    // The umask may have narrowed the mode; 0700 is meant exactly.
    if (::chmod(it->c_str(), kPrivateFolderMode) != 0) {
      throwWriteErrno("chmod", *it, it->parent_path());
    }
  }
}

void moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throwWriteErrno("move", from, to.parent_path());
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) throwWriteErrno("move", from, to.parent_path());
  ::unlink(from.c_str());
}

void removeItemQuietly(const std::filesystem::path& item) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(item, ignored);
}

void closeQuietly(platform::FileHandle& handle) noexcept { handle.closeQuietly(); }

void removeUnlessKept(bool keep, const std::filesystem::path& item) noexcept {
  if (!keep) removeItemQuietly(item);
}

}  // namespace tindrel::formats
