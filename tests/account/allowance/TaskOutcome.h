#pragma once

#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tindrel::account::testing {

// Watches a task that the test does not await: whether it has ended, with which value or
// exception. The store's tasks run synchronously up to their first open request, so a test
// reads the outcome right after the step that should end them.
template <typename T>
struct TaskOutcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

template <>
struct TaskOutcome<void> {
  bool done = false;
  std::exception_ptr error;
};

namespace detail {

template <typename T>
QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value = co_await std::move(task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

}  // namespace detail

template <typename T>
std::shared_ptr<TaskOutcome<T>> start(QCoro::Task<T>&& task) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  // The watcher detaches; it finishes when the task does.
  detail::watch(std::move(task), outcome);
  return outcome;
}

// The exception an ended task threw, rethrown so that a test can check its type and value.
template <typename T>
void rethrow(const std::shared_ptr<TaskOutcome<T>>& outcome) {
  if (outcome->error) std::rethrow_exception(outcome->error);
}

}  // namespace tindrel::account::testing
