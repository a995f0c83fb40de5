#include "account/link/StoppableSleep.h"

#include <QCoroTimer>
#include <QMetaObject>
#include <QTimer>

namespace tindrel::account {

QCoro::Task<void> sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) co_return;
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(duration);
  // The stop may be requested from any thread; the timer is told on its own thread. A call still
  // queued when the timer goes away is dropped with it.
  const std::stop_callback wake(stop, [&timer] {
    QMetaObject::invokeMethod(
        &timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
  });
  co_await timer;
}

}  // namespace tindrel::account
