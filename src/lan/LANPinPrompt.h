#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace tindrel::lan {

// One PIN decision, shared between the exchange's thread, which waits for it, and the views,
// which answer or reject it. The prompt's mutex is always the innermost lock: nothing here takes
// another lock while holding it.
class LANPinPrompt {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr int kMaxWrongAnswers = 3;

  // `displayedPIN` is present on the hosting side, which shows the PIN, and absent on the
  // entering side, which types it.
  LANPinPrompt(std::optional<std::string> displayedPIN, std::string expected, TimePoint deadline,
               const platform::Clock& clock = platform::systemClock());
  LANPinPrompt(const LANPinPrompt&) = delete;
  LANPinPrompt& operator=(const LANPinPrompt&) = delete;

  const std::string& id() const noexcept { return id_; }
  const std::optional<std::string>& displayedPIN() const noexcept { return displayedPIN_; }
  const std::string& expected() const noexcept { return expected_; }
  TimePoint deadline() const noexcept { return deadline_; }

  // This side's user's answer: no PIN approves a hosting prompt, the right PIN an entering one.
  // True only when this call accepted the prompt; a decided or late prompt answers false and
  // stays as it is. The third wrong answer rejects the prompt.
  bool approve(const std::optional<std::string>& pin);

  // Rejects the prompt whatever it was, and wakes every waiter.
  void reject();

  // Blocks until the prompt is decided or its deadline has passed. True only when it was
  // accepted and the deadline has still not passed.
  bool waitForDecision();
  // The same, but between waits of at most `slice` asks `abandoned` (outside the prompt's lock)
  // whether the other side has given up, and rejects the prompt when it has.
  bool waitForDecision(const std::function<bool()>& abandoned, std::chrono::milliseconds slice);

  std::optional<bool> accepted() const;
  int attempts() const;

 private:
  bool isRightAnswer(const std::optional<std::string>& pin) const;

  const std::string id_;
  const std::optional<std::string> displayedPIN_;
  const std::string expected_;
  const TimePoint deadline_;
  const platform::Clock& clock_;

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::optional<bool> accepted_;
  int attempts_ = 0;
};

}  // namespace tindrel::lan
