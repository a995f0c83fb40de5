#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace tindrel::core {

// Files restored from the local receiver's spool whose activity entry may not be in the history
// yet. Such a package is deleted once it is opened, and the secret of its code lives only as long
// as the process, so until the entry is written this list is the only way back to the files: a
// run killed in between leaves them here, and the next start records them.
//
// One file in the work folder, owner-only, holding each path followed by a NUL byte, which no
// path contains. A path is added with one append before its package is deleted; a kill in the
// middle of one leaves a last path without its NUL, which is passed over, and the next append
// drops it first, so a path cut short is never read joined to the next one. Read a block at a
// time, however long the list has grown. Safe to use from any thread.
class UnrecordedReceipts {
 public:
  static constexpr std::string_view kFileName = "unrecorded-receipts";
  // What ends each path.
  static constexpr char kEnd = '\0';

  explicit UnrecordedReceipts(std::filesystem::path file) : file_(std::move(file)) {}

  // Keeps `restored`; throws the system's error when it cannot be kept, and then leaves the list
  // as it was.
  void add(const std::filesystem::path& restored);
  // Every path kept, in the order added; none when the file is missing or cannot be read.
  std::vector<std::filesystem::path> list() const;
  // Drops `recorded` from the list; the file goes once nothing is left. Never fails: a path
  // that stays is offered again at the next start, where the history already names it.
  void forget(const std::vector<std::filesystem::path>& recorded) noexcept;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::vector<std::filesystem::path> listLocked() const;

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace tindrel::core
