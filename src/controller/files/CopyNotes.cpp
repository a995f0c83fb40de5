/*
 * Keeps a crash-surviving list of the partial copies this run is writing, and cleans up after runs
 * that never got to do so. write() replaces the run's note with the current paths, or deletes it
 * when there are none. At a later start, removeLeftByEarlierRuns() reads every other note in the
 * folder, deletes the named files that pass its checks, then deletes the note itself. The
 * constructor only picks the paths; folders are made by the first write() that has something to
 * note.
 */
#include "controller/files/CopyNotes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "controller/files/SaveCopy.h"
#include "formats/Uuid.h"
#include "platform/Log.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

// A note names a copy or two; anything larger is not ours and is not held.
constexpr std::size_t kNoteLimit = 1 << 20;
constexpr char kAside[] = ".writing";

void logNotes(const std::string& message) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                "saving: " + message);
}

bool writeAll(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the rest is offered again; a signal's
  // interruption loses nothing.
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(put));
  }
  return true;
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens stand after 8, 12, 16 and 20 hex digits, which puts them at indexes 8, 13, 18 and
    // 23.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The note's paths, each ended by a NUL (a path holds anything but a NUL, line breaks too).
// None when the note is not a regular file of this user's or cannot be read whole.
std::vector<fs::path> readNote(const fs::path& note) {
  // O_NOFOLLOW refuses a symbolic link as the note, and O_NONBLOCK keeps the open from waiting on
  // a FIFO. The checks below use the descriptor, so they judge the very file that is read.
  const int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      std::size_t(info.st_size) <= kNoteLimit) {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      // The limit is checked again here because the file can grow after fstat gave its size.
      if (got <= 0 || bytes.size() + std::size_t(got) > kNoteLimit) break;
      bytes.append(buffer.data(), std::size_t(got));
    }
  }
  ::close(fd);
  std::vector<fs::path> paths;
  std::size_t start = 0;
  // Only text closed by a NUL counts as a path: "/a", NUL, "/b" yields "/a" alone, so a cut-off
  // last path is never acted on.
  for (std::size_t end = bytes.find('\0'); end != std::string::npos;
       start = end + 1, end = bytes.find('\0', start)) {
    if (end > start) paths.emplace_back(bytes.substr(start, end - start));
  }
  return paths;
}

}  // namespace

CopyNotes::CopyNotes(fs::path folder)
    : folder_(std::move(folder)), file_(folder_ / formats::newUuidText()) {}

bool CopyNotes::isPartialCopyName(const std::string& name) {
  const std::string_view prefix = kTemporaryCopyPrefix;
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         isUuidText(std::string_view(name).substr(prefix.size()));
}

bool CopyNotes::write(const std::vector<fs::path>& temporaries) {
  if (temporaries.empty()) {
    // A note that was never written is already gone, so ENOENT is success.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
      logNotes(std::string("the note cannot be removed: ") + std::strerror(errno));
      return false;
    }
    return true;
  }
  if (::mkdir(folder_.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
    std::error_code error;
    // The error is dropped because the mkdir of the folder below fails too if its parent is still
    // not there.
    fs::create_directories(folder_.parent_path(), error);
  }
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    logNotes(std::string("the notes folder cannot be made: ") + std::strerror(errno));
    return false;
  }
  std::string bytes;
  for (const fs::path& path : temporaries) {
    bytes += path.string();
    bytes.push_back('\0');
  }
  // Written beside the note so the rename stays in one folder and replaces it in one step: a kill
  // before that leaves the previous note whole.
  const fs::path aside = fs::path(file_.string() + kAside);
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    logNotes(std::string("the note cannot be written: ") + std::strerror(errno));
    return false;
  }
  const bool written = writeAll(fd, bytes);
  if (::close(fd) != 0 || !written || ::rename(aside.c_str(), file_.c_str()) != 0) {
    logNotes(std::string("the note cannot be written: ") + std::strerror(errno));
    ::unlink(aside.c_str());
    return false;
  }
  return true;
}

int CopyNotes::removeLeftByEarlierRuns() const {
  std::error_code error;
  fs::directory_iterator entries(folder_, error);
  if (error) return 0;
  int removed = 0;
  for (const fs::directory_entry& entry : entries) {
    const fs::path note = entry.path();
    const std::string name = note.filename().string();
    // Skips this run's own note and its half-written form, whose copies may still be in progress.
    if (note == file_ || name == file_.filename().string() + kAside) continue;
    for (const fs::path& copy : readNote(note)) {
      // A relative path would resolve against this run's working folder, not the one that wrote
      // the note.
      if (!copy.is_absolute() || !isPartialCopyName(copy.filename().string())) continue;
      struct stat info {};
      if (::lstat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      if (::unlink(copy.c_str()) == 0) ++removed;
    }
    ::unlink(note.c_str());
  }
  if (removed > 0) {
    platform::log(
        platform::LogCategory::controller, platform::LogLevel::info,
        "saving: removed " + std::to_string(removed) + " partial copies that an earlier run left");
  }
  return removed;
}

}  // namespace tindrel::controller
