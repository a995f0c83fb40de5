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

namespace tindrel::account {

// The account layer's own threads for blocking work (HTTP exchanges, keychain calls over D-Bus),
// so that a request waiting out its time-out never holds a thread that other parts of the
// application need.
QThreadPool& accountWorkerPool();

namespace detail {

// What a worker produced: its value, or what it threw.
template <typename T>
struct WorkerOutcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
QCoro::Task<T> awaitOutcome(QFuture<WorkerOutcome<T>> future) {
  WorkerOutcome<T> outcome = co_await future;
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(*outcome.value);
}

QCoro::Task<void> awaitFailure(QFuture<std::exception_ptr> future);

}  // namespace detail

// Runs `work` on the account layer's pool and resumes the awaiting coroutine on its own thread
// (the GUI thread for the models). Whatever `work` throws is carried across as an exception
// pointer and rethrown there, so no exception crosses the thread hop unwrapped.
//
// Deliberately not a coroutine itself: the work starts here, and only the future enters a
// coroutine frame. GCC 12 destroys a lambda taken by value into a coroutine frame twice.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> onAccountWorker(Work work) {
  using Result = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<Result>) {
    return detail::awaitFailure(
        QtConcurrent::run(&accountWorkerPool(), [work = std::move(work)]() mutable {
          try {
            work();
            return std::exception_ptr();
          } catch (...) {
            return std::current_exception();
          }
        }));
  } else {
    using Outcome = detail::WorkerOutcome<Result>;
    return detail::awaitOutcome<Result>(
        QtConcurrent::run(&accountWorkerPool(), [work = std::move(work)]() mutable {
          try {
            return Outcome{work(), nullptr};
          } catch (...) {
            return Outcome{std::nullopt, std::current_exception()};
          }
        }));
  }
}

}  // namespace tindrel::account
