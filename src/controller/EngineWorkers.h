#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QFutureInterface>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "account/WorkerSlot.h"

namespace tindrel::controller {

// The controller's own threads for engine calls, so the GUI thread never waits on the disk, the
// keychain, the network or a lock held across them. Long operations (sends, checks, PIN, link
// and receiver-check exchanges) run on the engine pool; short reads of engine state on the query
// pool, so a 60 s PIN wait or a silent device never holds up a one-second poll. Neither is Qt's
// global pool.
QThreadPool& enginePool();
QThreadPool& queryPool();

// Starts `job` on `pool`. The job crosses to the worker under a lock of our own rather than
// inside the pool's task, whose hand-off happens in QtCore where ThreadSanitizer cannot see it:
// a worker that took its next task before it went to sleep would otherwise seem to read what
// the caller wrote without any order between them.
void startOnPool(QThreadPool& pool, std::function<void()> job);

// Runs `work` on `pool` and resumes the awaiting coroutine on its own thread. What `work` throws
// crosses as an exception pointer and is rethrown there.
//
// Not a coroutine itself: only the future and the slot enter a coroutine frame, because GCC 12
// destroys a lambda taken by value into a coroutine frame twice. The caller names the returned
// task before awaiting it, for the same reason.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> runOn(QThreadPool& pool, Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto slot = std::make_shared<account::WorkerSlot<Result>>();
  QFutureInterface<void> finished;
  finished.reportStarted();
  QFuture<void> done = finished.future();
  startOnPool(pool, [work = std::move(work), slot, finished]() mutable {
    account::fillSlot(work, *slot);
    finished.reportFinished();
  });
  return account::awaitSlot<Result>(std::move(done), std::move(slot));
}

// Destroys `holder`, and what it holds, on the query pool.
void releaseHeldOnWorker(std::function<void()> holder);

// Lets go of `value` on the query pool: freeing a list of half a million entries, or the last
// copy of one, would hold the GUI thread for tens of milliseconds.
template <typename T>
void releaseOnWorker(T value) {
  releaseHeldOnWorker([held = std::move(value)] {});
}

}  // namespace tindrel::controller
