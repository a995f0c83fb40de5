#include "core/UnrecordedReceipts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "formats/FileUtilities.h"
#include "formats/Uuid.h"
#include "platform/FileHandle.h"

namespace tindrel::core {

namespace fs = std::filesystem;

namespace {

// How much of the list is read or written at a time.
constexpr std::size_t kBlockSize = 1 << 20;

[[noreturn]] void fail(const std::string& what, const fs::path& file) {
  throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

platform::ByteView bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The length of the list up to and with its last end mark: what is after it is a path an append
// cut short.
off_t wholeLength(int fd, off_t size, const fs::path& file) {
  char block[4096];
  off_t end = size;
  while (end > 0) {
    const off_t start = std::max<off_t>(0, end - off_t(sizeof block));
    const ssize_t got = ::pread(fd, block, std::size_t(end - start), start);
    if (got != end - start) fail("read", file);
    for (off_t at = end - start; at > 0; --at)
      if (block[at - 1] == UnrecordedReceipts::kEnd) return start + at;
    end = start;
  }
  return 0;
}

}  // namespace

void UnrecordedReceipts::add(const fs::path& restored) {
  std::string record = restored.string();
  record.push_back(kEnd);
  std::lock_guard lock(mutex_);
  platform::FileHandle out(
      ::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.isOpen()) fail("open", file_);
  struct stat status {};
  if (::fstat(out.fd(), &status) != 0) fail("stat", file_);
  off_t length = status.st_size;
  if (length > 0) {
    // An earlier append that failed part way (a full disk) left a path cut short: it goes, or
    // it would read as the start of this one.
    const off_t whole = wholeLength(out.fd(), length, file_);
    if (whole != length && ::ftruncate(out.fd(), whole) != 0) fail("truncate", file_);
    length = whole;
  }
  try {
    out.writeAll(bytesOf(record));
    out.close();
  } catch (...) {
    // What of this path got in goes again; when even that fails, the next append drops it.
    if (out.isOpen() && ::ftruncate(out.fd(), length) != 0) out.closeQuietly();
    throw;
  }
}

std::vector<fs::path> UnrecordedReceipts::list() const {
  std::lock_guard lock(mutex_);
  return listLocked();
}

std::vector<fs::path> UnrecordedReceipts::listLocked() const {
  std::vector<fs::path> paths;
  platform::FileHandle in(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.isOpen()) return paths;
  std::vector<std::uint8_t> block(kBlockSize);
  std::string path;
  try {
    for (;;) {
      const std::size_t got = in.readSome(platform::MutableByteView(block.data(), block.size()));
      if (got == 0) break;
      const char* at = reinterpret_cast<const char*>(block.data());
      const char* const end = at + got;
      while (at < end) {
        const char* mark = static_cast<const char*>(std::memchr(at, kEnd, std::size_t(end - at)));
        if (!mark) {
          path.append(at, end);
          break;
        }
        path.append(at, mark);
        if (!path.empty()) paths.emplace_back(std::move(path));
        path.clear();
        at = mark + 1;
      }
    }
  } catch (...) {
    // What was read before the failure is offered; the rest stays for the next start.
  }
  // A last path without its end mark was cut short and is passed over.
  return paths;
}

void UnrecordedReceipts::forget(const std::vector<fs::path>& recorded) noexcept {
  try {
    std::lock_guard lock(mutex_);
    const std::vector<fs::path> kept = listLocked();
    if (kept.empty()) return;
    // By their bytes, as the list holds them: comparing paths part by part is slow for
    // hundreds of thousands.
    std::unordered_set<std::string_view> gone;
    gone.reserve(recorded.size());
    for (const fs::path& path : recorded) gone.insert(path.native());
    std::vector<const fs::path*> left;
    for (const fs::path& path : kept)
      if (!gone.count(path.native())) left.push_back(&path);
    if (left.empty()) {
      formats::removeItemQuietly(file_);
      return;
    }
    // Written beside the list, as private as the list, and moved over it, so a kill leaves the
    // old list or the new one.
    const fs::path staged =
        file_.parent_path() / ("." + file_.filename().string() + "-" + formats::newUuidHex());
    try {
      platform::FileHandle out(
          ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!out.isOpen()) return;
      std::string text;
      text.reserve(kBlockSize + 4096);
      for (const fs::path* path : left) {
        text += path->string();
        text.push_back(kEnd);
        if (text.size() >= kBlockSize) {
          out.writeAll(bytesOf(text));
          text.clear();
        }
      }
      out.writeAll(bytesOf(text));
      if (::fdatasync(out.fd()) != 0) fail("sync", staged);
      out.close();
    } catch (...) {
      formats::removeItemQuietly(staged);
      return;
    }
    std::error_code error;
    fs::rename(staged, file_, error);
    if (error) formats::removeItemQuietly(staged);
  } catch (...) {
    // Only allocation can throw here; what stays is offered again at the next start.
  }
}

}  // namespace tindrel::core
