#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tindrel::account {

// Where a worker thread leaves what it produced: its value, or what it threw. Written and read
// under the slot's own lock rather than handed through QFuture's result store, whose
// synchronisation lives inside QtCore where ThreadSanitizer cannot see it.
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

// Runs `work` on the calling (worker) thread and leaves its result or its exception in `slot`.
template <typename Work>
void fillSlot(Work& work, WorkerSlot<std::invoke_result_t<Work&>>& slot) {
  using Result = std::invoke_result_t<Work&>;
  try {
    if constexpr (std::is_void_v<Result>) {
      work();
      // Taken even with nothing to leave, so that what the work did is seen to happen before
      // the awaiting side reads the slot.
      std::lock_guard lock(slot.mutex);
    } else {
      Result value = work();
      std::lock_guard lock(slot.mutex);
      slot.value.emplace(std::move(value));
    }
  } catch (...) {
    std::lock_guard lock(slot.mutex);
    slot.failure = std::current_exception();
  }
}

// Waits for `done`, then hands on the slot's value or rethrows what the work threw, on the
// awaiting coroutine's own thread.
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

}  // namespace tindrel::account
