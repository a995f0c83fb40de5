/*
 * Runs the sweep at most once, and only while users_ is zero. mutex_ guards the counter and flags,
 * and sweeping_ holds enter back while the sweep runs without the lock.
 */
#include "core/StagingSweep.h"

namespace tindrel::core {

bool StagingSweep::request() {
  std::unique_lock lock(mutex_);
  if (requested_) return false;
  requested_ = true;
  if (users_ > 0) {
    due_ = true;
    return false;
  }
  sweepUnlocked(lock);
  return true;
}

void StagingSweep::enter() {
  std::unique_lock lock(mutex_);
  swept_.wait(lock, [this] { return !sweeping_; });
  ++users_;
}

void StagingSweep::leave() {
  std::unique_lock lock(mutex_);
  --users_;
  if (users_ > 0 || !due_) return;
  due_ = false;
  sweepUnlocked(lock);
}

void StagingSweep::sweepUnlocked(std::unique_lock<std::mutex>& lock) {
  // Set before unlocking; otherwise an operation could enter just ahead of the sweep.
  sweeping_ = true;
  lock.unlock();
  try {
    sweep_();
  } catch (...) {
    // What stays is looked at again at the next start.
  }
  lock.lock();
  sweeping_ = false;
  swept_.notify_all();
}

}  // namespace tindrel::core
