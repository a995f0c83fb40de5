#pragma once

#include <QCoroTask>
#include <chrono>
#include <stop_token>

namespace tindrel::account {

// Suspends the calling coroutine for `duration` on the thread's event loop, or until `stop` is
// requested, whichever comes first. Never throws.
QCoro::Task<void> sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace tindrel::account
