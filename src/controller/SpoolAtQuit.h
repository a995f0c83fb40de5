#pragma once

#include <chrono>
#include <memory>

#include "controller/EngineBundle.h"

namespace tindrel::controller {

// At a quit, the opening of what waits in a local spool whose secret the keychain refused to
// keep: nothing after this run could open it. The opening runs on a thread of its own, beside the
// quit's other waits; finish() waits for it no longer than the quit's deadline and then asks it
// to stop, so it ends between two chunks and leaves what it did not open for the next start to
// tell of. Made and finished on one thread.
class SpoolAtQuit {
 public:
  // Starts the opening only when the engine's current spool needs it; otherwise does nothing.
  explicit SpoolAtQuit(std::shared_ptr<EngineBundle> bundle);
  // Without finish(), the opening is stopped at once and not waited for.
  ~SpoolAtQuit();
  SpoolAtQuit(const SpoolAtQuit&) = delete;
  SpoolAtQuit& operator=(const SpoolAtQuit&) = delete;

  // Waits until the opening ended or `deadline` passed; in the second case asks it to stop.
  // True when it ended (or never started).
  bool finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tindrel::controller
