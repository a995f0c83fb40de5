#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tindrel::testing {

// The outcome of a task run to its end: its value, or what it threw.
template <typename T>
struct TaskOutcome {
  std::optional<T> value;
  std::exception_ptr failure;

  // The value; rethrows the failure, so a test that expected success reports what went wrong.
  const T& get() const {
    if (failure) std::rethrow_exception(failure);
    return *value;
  }
  // True when the task threw an exception of type E that satisfies `check`.
  template <typename E, typename Check>
  bool threw(Check check) const {
    if (!failure) return false;
    try {
      std::rethrow_exception(failure);
    } catch (const E& error) {
      return check(error);
    } catch (...) {
      return false;
    }
  }
  template <typename E>
  bool threw() const {
    return threw<E>([](const E&) { return true; });
  }
};

template <>
struct TaskOutcome<void> {
  std::exception_ptr failure;
  void get() const {
    if (failure) std::rethrow_exception(failure);
  }
};

namespace detail {

template <typename T>
QCoro::Task<TaskOutcome<T>> capture(QCoro::Task<T> task) {
  TaskOutcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome.value = co_await std::move(task);
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace detail

// Runs the event loop until the task ends. A task that throws is captured rather than lost:
// QCoro::waitFor alone would wait forever for a task that threw.
template <typename T>
TaskOutcome<T> awaitTask(QCoro::Task<T> task) {
  return QCoro::waitFor(detail::capture(std::move(task)));
}

}  // namespace tindrel::testing
