#include "app/entry/ProfileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/Log.h"

namespace tindrel::app {

namespace {

void warn(const std::string& message) {
  platform::log(platform::LogCategory::app, platform::LogLevel::warning, message);
}

// A file system without locks answers so; any other refusal is about this file or this process.
bool noLocksHere(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

}  // namespace

std::filesystem::path ProfileLock::profileFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const std::filesystem::path folder = std::filesystem::path(data.toStdString()) / "Tindrel";
  // The part that exists is resolved; the rest is kept as written, the same for every launch.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
  return resolved;
}

ProfileLock::ProfileLock(std::filesystem::path folder, LockCall lockCall)
    : folder_(std::move(folder)), lockCall_(lockCall != nullptr ? lockCall : &::flock) {}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) ::close(fd_);
}

ProfileLock::Outcome ProfileLock::fail(std::filesystem::path path, int error, const char* what) {
  failedPath_ = std::move(path);
  failedError_ = error;
  warn(std::string("profile: ") + what + ": " + std::strerror(error));
  return Outcome::failed;
}

ProfileLock::Outcome ProfileLock::tryTake() {
  if (held()) return Outcome::taken;
  if (fd_ < 0) {
    std::error_code error;
    // What the application keeps there is the user's alone; an existing folder keeps its mode.
    if (!std::filesystem::exists(folder_, error)) {
      std::filesystem::create_directories(folder_.parent_path(), error);
      if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(folder_, errno, "cannot make the profile folder");
      }
    }
    // Never through a link: the lock guards this folder, not wherever a link points.
    fd_ = ::open(file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return fail(file(), errno, "cannot open the lock file");
  }
  for (;;) {
    if (lockCall_(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return Outcome::taken;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return Outcome::heldElsewhere;
    if (noLocksHere(error)) {
      warn(std::string("profile: the file system has no locks: ") + std::strerror(error));
      return Outcome::unsupported;
    }
    return fail(file(), error, "cannot lock the profile");
  }
}

}  // namespace tindrel::app
