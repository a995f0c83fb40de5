#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tindrel::core {

// Keeps the removal of staging that a killed run left away from the staging of the engine's own
// writes and restores. The removal cannot tell a staging folder that a running operation is
// filling from one that a killed run left, so it runs only while no such operation runs:
// operations that start while it runs wait for it (it only lists and removes folders, no network),
// and when it is asked for while operations run, the last of them to end runs it.
class StagingSweep {
 public:
  explicit StagingSweep(std::function<void()> sweep) : sweep_(std::move(sweep)) {}
  StagingSweep(const StagingSweep&) = delete;
  StagingSweep& operator=(const StagingSweep&) = delete;

  // Held by an operation for as long as it may stage. Uses nest.
  class Use {
   public:
    explicit Use(StagingSweep& owner) : owner_(owner) { owner_.enter(); }
    ~Use() { owner_.leave(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    StagingSweep& owner_;
  };

  // Only the first call does anything: it runs the sweep on the calling thread when nothing
  // stages, and true is returned; otherwise the sweep is left to the last running operation.
  bool request();

 private:
  void enter();
  void leave();
  // Runs the sweep with `lock` released and lets the operations that waited for it in.
  void sweepUnlocked(std::unique_lock<std::mutex>& lock);

  const std::function<void()> sweep_;
  std::mutex mutex_;
  std::condition_variable swept_;
  int users_ = 0;
  bool requested_ = false;
  bool due_ = false;
  bool sweeping_ = false;
};

}  // namespace tindrel::core
