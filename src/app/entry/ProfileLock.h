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

  // "Tindrel" under $XDG_DATA_HOME (default ~/.local/share): the folder every support folder of
  // the application lives in.
  static std::filesystem::path profileFolder();

  enum class Outcome {
    taken,
    // Another process holds it.
    heldElsewhere,
    // The lock file cannot be made or locked (an unwritable data folder, a file system without
    // locks).
    failed,
  };

  explicit ProfileLock(std::filesystem::path folder);
  ~ProfileLock();
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

  // Tries once, without waiting; `taken` again once held.
  Outcome tryTake();
  bool held() const { return fd_ >= 0 && held_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace tindrel::app
