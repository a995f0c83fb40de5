#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QFutureInterface>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tindrel::account {

namespace detail {

// Runs `job` on one of the account layer's own threads, kept for blocking work (HTTP exchanges,
// keychain calls over D-Bus) so that a request waiting out its time-out never holds a thread
// that other parts of the application need. Jobs and results travel under std::mutex locks,
// which ThreadSanitizer can follow.
void dispatch(std::function<void()> job);

// Where a worker leaves what it produced: its value, or what it threw; read under the same lock.
template <typename T>
struct WorkerSlot {
  std::mutex mutex;
  std::optional<T> value;
  std::exception_ptr failure;
};

template <>
struct WorkerSlot<void> {
  std::mutex mutex;
  std::exception_ptr failure;
};

template <typename T>
QCoro::Task<T> awaitSlot(QFuture<void> done, std::shared_ptr<WorkerSlot<T>> slot) {
  co_await done;
  std::unique_lock lock(slot->mutex);
  if (slot->failure) std::rethrow_exception(slot->failure);
  if constexpr (!std::is_void_v<T>) {
    T value = std::move(*slot->value);
    co_return value;
  }
}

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
  auto slot = std::make_shared<detail::WorkerSlot<Result>>();
  QFutureInterface<void> finished;
  finished.reportStarted();
  QFuture<void> done = finished.future();
  detail::dispatch([work = std::move(work), slot, finished]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        // Taken even with nothing to leave, so that what the work did is seen to happen before
        // the awaiting side reads the slot.
        std::lock_guard lock(slot->mutex);
      } else {
        Result value = work();
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
      }
    } catch (...) {
      std::lock_guard lock(slot->mutex);
      slot->failure = std::current_exception();
    }
    finished.reportFinished();
  });
  return detail::awaitSlot<Result>(std::move(done), std::move(slot));
}

}  // namespace tindrel::account
