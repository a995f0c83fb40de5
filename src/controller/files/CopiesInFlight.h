#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "controller/files/CopyNotes.h"

namespace tindrel::controller {

// The saved copies being written now, each a hidden temporary file in a folder the user chose.
// A quit lets them finish until a deadline, then stops the rest: each removes its own temporary
// file, and what a stopped copy has not removed within a short bound the quit removes itself. So
// nothing of the application's stays in the user's folders, and a destination holds either the
// whole copy or what it held before. With notes kept (keepNotesIn), a run that is killed leaves
// the next start a list of what to remove.
//
// Thread-safe. The quit's deadline (QuitDeadline) owns one for the process.
class CopiesInFlight {
 public:
  // How long a stopped copy is given to remove its own file (it sees the stop between two blocks).
  static constexpr std::chrono::milliseconds kStopLimit{1000};

  explicit CopiesInFlight(std::chrono::milliseconds stopLimit = kStopLimit);
  CopiesInFlight(const CopiesInFlight&) = delete;
  CopiesInFlight& operator=(const CopiesInFlight&) = delete;

  // One copy's place in the list, from before its temporary file is made until it is gone or
  // renamed into place.
  class Copy {
   public:
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    ~Copy();
    // False once stopped: the copy must not start, nor go on, nor be renamed into place.
    bool mayContinue() const;

   private:
    friend class CopiesInFlight;
    Copy(CopiesInFlight& owner, std::filesystem::path temporary);
    CopiesInFlight& owner_;
    std::filesystem::path temporary_;
    std::stop_source stop_;
  };

  // Enters a copy that will write `temporary`, noting it first when notes are kept. Stopped at
  // once when the process is ending. The copy must go before this object does.
  std::unique_ptr<Copy> enter(std::filesystem::path temporary);

  enum class Settled {
    // Every copy had finished (or failed and cleaned up) by the deadline.
    finished,
    // Some were stopped and removed their files.
    stopped,
    // Some did not answer the stop in time; their files were removed for them.
    removed,
  };
  // Waits until every copy is done or `deadline` has passed, then stops the rest and waits up to
  // the stop limit more for them to clean up, then removes their files. Never waits longer.
  Settled settle(std::chrono::steady_clock::time_point deadline);

  // From here on every copy is stopped as it enters: the process is ending.
  void close();

  // Notes the copies in `folder` (CopyNotes) from now on; at most once, before the first copy.
  void keepNotesIn(std::filesystem::path folder);
  // Removes the partial copies an earlier run noted, and its notes (none without notes kept).
  // Touches the user's folders: run it on a worker.
  int removeLeftByEarlierRuns();
  // This run's note; empty without notes kept.
  std::filesystem::path notesFile();

 private:
  void leave(Copy* copy);
  // Rewrites the note from the list; with the lock held.
  void noteCopies();

  const std::chrono::milliseconds stopLimit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Copy*> copies_;
  bool closed_ = false;
  std::optional<CopyNotes> notes_;
};

}  // namespace tindrel::controller
