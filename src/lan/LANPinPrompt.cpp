/*
 * Keeps one PIN decision in an optional flag under a mutex: empty means undecided, true accepted,
 * false rejected. Answers and rejections set the flag and wake the waiter, which sleeps in short
 * slices until the flag is set or the injected clock reaches the deadline. Running out of time
 * leaves the flag empty.
 */
#include "lan/LANPinPrompt.h"

#include <algorithm>
#include <utility>

#include "formats/Uuid.h"
#include "platform/crypto/ConstantTime.h"

namespace tindrel::lan {
namespace {

// The waiter re-reads the clock at least this often, so a wall clock that jumps (or a test
// clock that is moved) cannot keep it asleep far beyond the deadline.
constexpr auto kLongestWaitSlice = std::chrono::milliseconds(250);

platform::ByteView bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

LANPinPrompt::LANPinPrompt(std::optional<std::string> displayedPIN, std::string expected,
                           TimePoint deadline, const platform::Clock& clock)
    : id_(formats::newUuidText()),
      displayedPIN_(std::move(displayedPIN)),
      expected_(std::move(expected)),
      deadline_(deadline),
      clock_(clock) {}

bool LANPinPrompt::isRightAnswer(const std::optional<std::string>& pin) const {
  // On the hosting side any PIN at all, even the displayed one, counts as a wrong answer.
  if (displayedPIN_) return !pin;
  // The PIN guards the pairing, so it is compared without an early exit.
  return pin && platform::constantTimeEqual(bytesOf(*pin), bytesOf(expected_));
}

bool LANPinPrompt::approve(const std::optional<std::string>& pin) {
  std::lock_guard lock(mutex_);
  // Tests whether a decision exists, not its value, so a rejected prompt cannot be approved later.
  if (accepted_ || !(clock_.now() < deadline_)) return false;
  if (isRightAnswer(pin)) {
    accepted_ = true;
    condition_.notify_all();
    return true;
  }
  if (++attempts_ == kMaxWrongAnswers) {
    accepted_ = false;
    condition_.notify_all();
  }
  return false;
}

void LANPinPrompt::reject() {
  std::lock_guard lock(mutex_);
  accepted_ = false;
  condition_.notify_all();
}

bool LANPinPrompt::waitForDecision() { return waitForDecision(nullptr, kLongestWaitSlice); }

bool LANPinPrompt::waitForDecision(const std::function<bool()>& abandoned,
                                   std::chrono::milliseconds slice) {
  // With 100 ms left and a 400 ms slice, the wait is 100 ms; with 10 s left, it is 250 ms.
  const auto longest = std::min<std::chrono::steady_clock::duration>(slice, kLongestWaitSlice);
  std::unique_lock lock(mutex_);
  while (!accepted_) {
    const auto now = clock_.now();
    if (!(now < deadline_)) break;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline_ - now);
    condition_.wait_for(lock, std::min(remaining, longest));
    if (accepted_ || !abandoned) continue;
    lock.unlock();
    const bool gone = abandoned();
    lock.lock();
    // An answer may have arrived while the lock was released; it stands.
    if (gone && !accepted_) {
      accepted_ = false;
      condition_.notify_all();
    }
  }
  // An acceptance seen only after the deadline still yields false.
  return accepted_.value_or(false) && clock_.now() < deadline_;
}

std::optional<bool> LANPinPrompt::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int LANPinPrompt::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

}  // namespace tindrel::lan
