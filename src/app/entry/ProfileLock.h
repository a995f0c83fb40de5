#pragma once

#include <filesystem>

namespace tindrel::app {

// One process's claim on a profile: an exclusive flock on "instance.lock" in the profile's
// "Tindrel" folder under the user's data folder, which holds everything the application stores
// (history, receipts, received files). Taken before anything there is read, held for the life of
// the process. The kernel drops the lock when the process ends, however it ends (kill -9
// included), so no stale lock ever stays behind; the descriptor is closed on exec, so a program
// the application starts never holds it.
class ProfileLock {
 public:
  static constexpr char kFileName[] = "instance.lock";

  // "Tindrel" under $XDG_DATA_HOME (default ~/.local/share), with every symbolic link on the way
  // resolved: the folder every support folder of the application lives in. Worked out once per
  // launch and handed to all who write there, so that however the data folder is spelt (a linked
  // home, a trailing slash), every launch on one profile names it alike.
  static std::filesystem::path profileFolder();

  enum class Outcome {
    taken,
    // Another process holds it.
    heldElsewhere,
    // The file system has no locks at all: nothing can guard the profile there.
    unsupported,
    // The lock file cannot be made, opened or locked (one left by another user, a folder that
    // cannot be written): failedPath() and failedError() say which and why.
    failed,
  };

  // How the lock is asked for; flock(2) unless a test stands in for the file system.
  using LockCall = int (*)(int fd, int operation);

  explicit ProfileLock(std::filesystem::path folder, LockCall lockCall = nullptr);
  ~ProfileLock();
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

  // Tries once, without waiting; `taken` again once held.
  Outcome tryTake();
  bool held() const { return fd_ >= 0 && held_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / kFileName; }

  // After `failed`: the file or folder that could not be used, and the system's error number.
  const std::filesystem::path& failedPath() const { return failedPath_; }
  int failedError() const { return failedError_; }

 private:
  Outcome fail(std::filesystem::path path, int error, const char* what);

  std::filesystem::path folder_;
  LockCall lockCall_;
  int fd_ = -1;
  bool held_ = false;
  std::filesystem::path failedPath_;
  int failedError_ = 0;
};

}  // namespace tindrel::app
