#include "controller/files/CopiesInFlight.h"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace tindrel::controller {

CopiesInFlight::CopiesInFlight(std::chrono::milliseconds stopLimit) : stopLimit_(stopLimit) {}

CopiesInFlight::Copy::Copy(CopiesInFlight& owner, std::filesystem::path temporary)
    : owner_(owner), temporary_(std::move(temporary)) {}

CopiesInFlight::Copy::~Copy() { owner_.leave(this); }

bool CopiesInFlight::Copy::mayContinue() const { return !stop_.stop_requested(); }

std::unique_ptr<CopiesInFlight::Copy> CopiesInFlight::enter(std::filesystem::path temporary) {
  std::unique_ptr<Copy> copy(new Copy(*this, std::move(temporary)));
  std::lock_guard lock(mutex_);
  if (closed_) copy->stop_.request_stop();
  copies_.push_back(copy.get());
  // Before the file exists: a kill right after its creation still finds it noted.
  if (!closed_) noteCopies();
  return copy;
}

void CopiesInFlight::leave(Copy* copy) {
  {
    std::lock_guard lock(mutex_);
    copies_.remove(copy);
    noteCopies();
  }
  changed_.notify_all();
}

void CopiesInFlight::noteCopies() {
  if (!notes_) return;
  std::vector<std::filesystem::path> temporaries;
  for (const Copy* copy : copies_) {
    // Whole, so the next start finds it whatever its working folder.
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(copy->temporary_, error);
    temporaries.push_back(error ? copy->temporary_ : std::move(whole));
  }
  notes_->write(temporaries);
}

void CopiesInFlight::keepNotesIn(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  if (!notes_) notes_.emplace(std::move(folder));
}

int CopiesInFlight::removeLeftByEarlierRuns() {
  std::optional<CopyNotes> notes;
  {
    std::lock_guard lock(mutex_);
    notes = notes_;
  }
  return notes ? notes->removeLeftByEarlierRuns() : 0;
}

std::filesystem::path CopiesInFlight::notesFile() {
  std::lock_guard lock(mutex_);
  return notes_ ? notes_->file() : std::filesystem::path();
}

void CopiesInFlight::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

CopiesInFlight::Settled CopiesInFlight::settle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (changed_.wait_until(lock, deadline, [this] { return copies_.empty(); })) {
    return Settled::finished;
  }
  for (Copy* copy : copies_) copy->stop_.request_stop();
  const auto stopDeadline = std::chrono::steady_clock::now() + stopLimit_;
  if (changed_.wait_until(lock, stopDeadline, [this] { return copies_.empty(); })) {
    return Settled::stopped;
  }
  // Blocked in a read or a write (a stalled source, a hung network folder). The copy's own
  // descriptor goes on into a file without a name, and its rename finds nothing to move. The
  // note still names it: the next start finds nothing there to remove.
  for (Copy* copy : copies_) ::unlink(copy->temporary_.c_str());
  return Settled::removed;
}

}  // namespace tindrel::controller
