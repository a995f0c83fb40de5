#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tindrel::controller {

// The controller's own threads for engine calls, so the GUI thread never waits on the disk, the
// keychain, the network or a lock held across them. Long operations (sends, checks, PIN and link
// exchanges) run on the engine pool; short reads of engine state on the query pool, so a 60 s
// PIN wait never holds up a one-second poll. Neither is Qt's global pool.
QThreadPool& enginePool();
QThreadPool& queryPool();

namespace detail {

// Where a worker leaves what it produced: its value, or what it threw. Written and read under
// the slot's own lock rather than handed through QFuture's result store, whose synchronisation
// lives inside QtCore where ThreadSanitizer cannot see it.
template <typename T>
struct EngineHandoff {
  std::mutex mutex;
  std::optional<T> value;
  std::exception_ptr failure;
};

template <>
struct EngineHandoff<void> {
  std::mutex mutex;
  std::exception_ptr failure;
};

template <typename T>
QCoro::Task<T> awaitHandoff(QFuture<void> done, std::shared_ptr<EngineHandoff<T>> slot) {
  co_await done;
  std::unique_lock lock(slot->mutex);
  if (slot->failure) std::rethrow_exception(slot->failure);
  if constexpr (!std::is_void_v<T>) {
    T value = std::move(*slot->value);
    co_return value;
  }
}

}  // namespace detail

// Runs `work` on `pool` and resumes the awaiting coroutine on its own thread. What `work` throws
// crosses as an exception pointer and is rethrown there.
//
// Not a coroutine itself: only the future and the slot enter a coroutine frame, because GCC 12
// destroys a lambda taken by value into a coroutine frame twice. The caller names the returned
// task before awaiting it, for the same reason.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> runOn(QThreadPool& pool, Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto slot = std::make_shared<detail::EngineHandoff<Result>>();
  QFuture<void> done = QtConcurrent::run(&pool, [work = std::move(work), slot]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
      } else {
        Result value = work();
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
      }
    } catch (...) {
      std::lock_guard lock(slot->mutex);
      slot->failure = std::current_exception();
    }
  });
  return detail::awaitHandoff<Result>(std::move(done), std::move(slot));
}

}  // namespace tindrel::controller
