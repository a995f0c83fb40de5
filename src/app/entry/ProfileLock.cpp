#include "app/entry/ProfileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Log.h"

namespace tindrel::app {

namespace {

void warn(const std::string& message) {
  platform::log(platform::LogCategory::app, platform::LogLevel::warning, message);
}

}  // namespace

std::filesystem::path ProfileLock::profileFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return std::filesystem::path(data.toStdString()) / "Tindrel";
}

ProfileLock::ProfileLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) ::close(fd_);
}

ProfileLock::Outcome ProfileLock::tryTake() {
  if (held()) return Outcome::taken;
  if (fd_ < 0) {
    std::error_code error;
    // What the application keeps there is the user's alone; an existing folder keeps its mode.
    if (!std::filesystem::exists(folder_, error)) {
      std::filesystem::create_directories(folder_.parent_path(), error);
      if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        warn(std::string("profile: cannot make the profile folder: ") + std::strerror(errno));
        return Outcome::failed;
      }
    }
    const std::filesystem::path file = folder_ / kFileName;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      warn(std::string("profile: cannot open the lock file: ") + std::strerror(errno));
      return Outcome::failed;
    }
  }
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return Outcome::taken;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Outcome::heldElsewhere;
    warn(std::string("profile: cannot lock the profile: ") + std::strerror(errno));
    return Outcome::failed;
  }
}

}  // namespace tindrel::app
