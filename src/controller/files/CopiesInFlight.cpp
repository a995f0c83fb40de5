#include "controller/files/CopiesInFlight.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/Log.h"

namespace tindrel::controller {

namespace {

void settleAtExit() {
  // Qt may end the process with exit() (the display went away) while a copy runs on a worker;
  // the worker would stop in the middle of its write and leave its file behind.
  CopiesInFlight& copies = CopiesInFlight::shared();
  copies.close();
  if (copies.settle(std::chrono::steady_clock::now()) != CopiesInFlight::Settled::finished) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "Saving a copy was stopped: the process ended");
  }
}

}  // namespace

CopiesInFlight& CopiesInFlight::shared() {
  static CopiesInFlight* const copies = [] {
    auto* made = new CopiesInFlight;
    std::atexit(settleAtExit);
    return made;
  }();
  return *copies;
}

CopiesInFlight::Copy::Copy(CopiesInFlight& owner, std::filesystem::path temporary)
    : owner_(owner), temporary_(std::move(temporary)) {}

CopiesInFlight::Copy::~Copy() { owner_.leave(this); }

bool CopiesInFlight::Copy::mayContinue() const { return !stop_.stop_requested(); }

std::unique_ptr<CopiesInFlight::Copy> CopiesInFlight::enter(std::filesystem::path temporary) {
  std::unique_ptr<Copy> copy(new Copy(*this, std::move(temporary)));
  std::lock_guard lock(mutex_);
  if (closed_) copy->stop_.request_stop();
  copies_.push_back(copy.get());
  return copy;
}

void CopiesInFlight::leave(Copy* copy) {
  {
    std::lock_guard lock(mutex_);
    copies_.remove(copy);
  }
  changed_.notify_all();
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
  const auto stopDeadline = std::chrono::steady_clock::now() + kStopLimit;
  if (changed_.wait_until(lock, stopDeadline, [this] { return copies_.empty(); })) {
    return Settled::stopped;
  }
  // Blocked in a read or a write (a stalled source, a hung network folder). The copy's own
  // descriptor goes on into a file without a name, and its rename finds nothing to move.
  for (Copy* copy : copies_) ::unlink(copy->temporary_.c_str());
  return Settled::removed;
}

}  // namespace tindrel::controller
