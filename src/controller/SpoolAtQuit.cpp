/*
 * Opens the spool's packages on a detached thread while the program quits. The constructor starts
 * the work, finish waits for it up to a deadline, and the destructor asks it to stop without
 * waiting. Owner and thread share one reference-counted state, so either may go first.
 */
#include "controller/SpoolAtQuit.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/Log.h"

namespace tindrel::controller {

struct SpoolAtQuit::Shared {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::stop_source stop;
};

SpoolAtQuit::SpoolAtQuit(std::shared_ptr<EngineBundle> bundle) {
  if (!bundle || !bundle->core().spoolSecretUnkept()) return;
  auto shared = std::make_shared<Shared>();
  try {
    // Detached and holding the engine: the quit waits for it only up to its deadline, and a
    // process that ends meanwhile leaves the packages not yet opened in the spool.
    std::thread([shared, bundle = std::move(bundle)] {
      bundle->core().openSpoolAtQuit(shared->stop.get_token());
      {
        std::lock_guard lock(shared->mutex);
        shared->done = true;
      }
      shared->ended.notify_all();
    }).detach();
    // Set only once the thread has started: when there was no work or starting it threw, shared_
    // stays null and finish returns true at once.
    shared_ = std::move(shared);
  } catch (const std::exception&) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "quit: the spool's packages could not be opened on a thread of their own");
  }
}

SpoolAtQuit::~SpoolAtQuit() {
  if (shared_) shared_->stop.request_stop();
}

bool SpoolAtQuit::finish(std::chrono::steady_clock::time_point deadline) {
  if (!shared_) return true;
  std::unique_lock lock(shared_->mutex);
  // Testing done under the mutex means work that ended before this wait is still noticed, and a
  // spurious wake-up goes back to waiting.
  if (shared_->ended.wait_until(lock, deadline, [this] { return shared_->done; })) return true;
  lock.unlock();
  shared_->stop.request_stop();
  platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                "quit: the spool's packages were not all opened in time; the next start tells "
                "of the rest");
  return false;
}

}  // namespace tindrel::controller
