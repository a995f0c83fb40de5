#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tindrel::testing {

// An ext4 file system of its own on a loop device, for tests that must see what a power cut
// leaves behind: cutPower() stops it as a power cut would, with its journal not written, and
// remount() mounts it again to show what survived. It mounts only inside a mount namespace of
// its own (the network lab gives each run one), never where the host's other programs would
// see it; the mount ends with the namespace however the test ends.
class ScratchExt4 {
 public:
  // `folder`: an empty folder to hold the image and the mount point. Nothing, with the reason
  // in `whyNot`, where this cannot be done here: not root, no private mount namespace, no
  // mkfs.ext4 or no loop device.
  static std::unique_ptr<ScratchExt4> make(const std::filesystem::path& folder,
                                           std::string& whyNot);
  ~ScratchExt4();
  ScratchExt4(const ScratchExt4&) = delete;
  ScratchExt4& operator=(const ScratchExt4&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Everything written so far reaches the image, as for files that arrived long before.
  void settle();
  // From here on every call on the file system fails, and nothing more reaches the image.
  void cutPower();
  // Unmounts and mounts the image again; the journal replays what it had committed.
  void remount();

 private:
  ScratchExt4(std::filesystem::path image, std::filesystem::path root);
  bool mount();
  void unmount() noexcept;

  std::filesystem::path image_;
  std::filesystem::path root_;
  bool mounted_ = false;
};

}  // namespace tindrel::testing
