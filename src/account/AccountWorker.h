#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QFutureInterface>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "account/WorkerSlot.h"

namespace tindrel::account {

namespace detail {

// Runs `job` on one of the account layer's own threads, kept for blocking work (HTTP exchanges,
// keychain calls over D-Bus) so that a request waiting out its time-out never holds a thread
// that other parts of the application need. Jobs and results travel under std::mutex locks,
// which ThreadSanitizer can follow.
void dispatch(std::function<void()> job);

}  // namespace detail

// Runs `work` on the account layer's threads and resumes the awaiting coroutine on its own thread
// (the GUI thread for the models). Whatever `work` throws is carried across as an exception
// pointer and rethrown there, so no exception crosses the thread hop unwrapped.
//
// Deliberately not a coroutine itself: the work starts here, and only the future and the slot
// enter a coroutine frame. GCC 12 destroys a lambda taken by value into a coroutine frame twice.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> onAccountWorker(Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto slot = std::make_shared<WorkerSlot<Result>>();
  QFutureInterface<void> finished;
  finished.reportStarted();
  QFuture<void> done = finished.future();
  detail::dispatch([work = std::move(work), slot, finished]() mutable {
    fillSlot(work, *slot);
    finished.reportFinished();
  });
  return awaitSlot<Result>(std::move(done), std::move(slot));
}

}  // namespace tindrel::account
