#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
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

template <typename T>
struct EngineOutcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
QCoro::Task<T> awaitEngineOutcome(QFuture<EngineOutcome<T>> future) {
  EngineOutcome<T> outcome = co_await future;
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(*outcome.value);
}

QCoro::Task<void> awaitEngineFailure(QFuture<std::exception_ptr> future);

}  // namespace detail

// Runs `work` on `pool` and resumes the awaiting coroutine on its own thread. What `work` throws
// crosses as an exception pointer and is rethrown there.
//
// Not a coroutine itself: only the future enters a coroutine frame, because GCC 12 destroys a
// lambda taken by value into a coroutine frame twice. The caller names the returned task before
// awaiting it, for the same reason.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> runOn(QThreadPool& pool, Work work) {
  using Result = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<Result>) {
    return detail::awaitEngineFailure(QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
      try {
        work();
        return std::exception_ptr();
      } catch (...) {
        return std::current_exception();
      }
    }));
  } else {
    using Outcome = detail::EngineOutcome<Result>;
    return detail::awaitEngineOutcome<Result>(
        QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
          try {
            return Outcome{work(), nullptr};
          } catch (...) {
            return Outcome{std::nullopt, std::current_exception()};
          }
        }));
  }
}

}  // namespace tindrel::controller
