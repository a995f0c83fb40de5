#pragma once

#include <exception>
#include <stop_token>

namespace tindrel::formats {

// Ends an operation whose caller asked it to stop. Every layer above reports it as a stop,
// never as a failure.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace tindrel::formats
