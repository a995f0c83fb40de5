/*
 * Alternates one awaited sync with one awaited pause, checking the stop token and the port again
 * before each turn.
 */
#include "app/window/LocalSyncLoop.h"

#include "account/link/StoppableSleep.h"

namespace tindrel::app {

QCoro::Task<void> localSyncLoop(QPointer<TransferPort> transfers, std::chrono::milliseconds period,
                                std::stop_token stop) {
  while (!stop.stop_requested() && transfers) {
    QCoro::Task<void> sync = transfers->syncLocalState();
    co_await std::move(sync);
    // A stop requested during the sync ends the loop without a pause.
    if (stop.stop_requested()) {
      break;
    }
    QCoro::Task<void> pause = account::sleepUnlessStopped(period, stop);
    co_await std::move(pause);
  }
}

}  // namespace tindrel::app
