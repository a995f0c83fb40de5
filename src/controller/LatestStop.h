#pragma once

#include <stop_token>

namespace tindrel::controller {

// The stop of the newest of a series of exchanges whose answers only matter while they are the
// newest: starting the next one stops the one before, and so does destruction, so an exchange
// nobody waits for any more gives its worker thread back at once.
class LatestStop {
 public:
  LatestStop() = default;
  ~LatestStop() { source_.request_stop(); }
  LatestStop(const LatestStop&) = delete;
  LatestStop& operator=(const LatestStop&) = delete;

  // Stops the exchange before and gives the token of the next one.
  std::stop_token renew() {
    source_.request_stop();
    source_ = std::stop_source();
    return source_.get_token();
  }
  // Stops the newest exchange when nobody waits for its answer any more.
  void stop() { source_.request_stop(); }

 private:
  std::stop_source source_;
};

}  // namespace tindrel::controller
