#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tindrel::controller {

// Where this run is writing hidden partial copies, noted in the profile so that a run killed in
// the middle of a copy (kill -9, a crash, a power cut) leaves nothing in the user's folders for
// good: the next start removes what an earlier run noted.
//
// One small owner-only file per run in an owner-only folder, rewritten whole (written aside,
// then renamed) before each copy starts and after each ends, removed when none is left. The
// profile holds one running process at a time, so every note but this run's is an earlier run's.
class CopyNotes {
 public:
  static constexpr char kFolderName[] = "saving";

  // Notes in `folder` (made when first needed), under a name new to this run.
  explicit CopyNotes(std::filesystem::path folder);

  // Notes that `temporaries` are being written now (none: removes the note). False when it could
  // not be written; the log says why.
  bool write(const std::vector<std::filesystem::path>& temporaries);

  // Removes the hidden copies that the other notes in the folder name, and those notes. Only
  // files named as a partial copy is (".tindrel-" and a UUID) that are regular files are removed,
  // whatever a note says. Returns how many copies were removed.
  int removeLeftByEarlierRuns() const;

  const std::filesystem::path& file() const { return file_; }

  // Whether `name` is the name of a hidden partial copy.
  static bool isPartialCopyName(const std::string& name);

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace tindrel::controller
