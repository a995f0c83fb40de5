#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "lan/LANError.h"
#include "lan/LANReceiver.h"

namespace tindrel::lan {
namespace {

// A guesser gets at most three hosted exchanges, hence three PINs to try, in any 300 s.
constexpr std::chrono::seconds kPinAttemptWindow{300};
constexpr std::size_t kMaxPinAttempts = 3;

}  // namespace

void LANReceiver::armPIN(const std::string& ownCode) {
  TimePoint armedUntil;
  {
    Guard guard(mutex_);
    State& s = state_;
    if (!s.listening || s.linkedCode || s.hostedPIN) throw LANError::pending();
    s.pinInvite = ownCode;
    s.pinArmedUntil = clock().now() + kPinWindow;
    armedUntil = s.pinArmedUntil;
  }
  // The window's end first: whatever befalls the refresh now, the flag still goes on time.
  scheduleTXTRefreshAt(armedUntil);
  scheduleTXTRefresh();
}

void LANReceiver::disarmPIN() {
  {
    Guard guard(mutex_);
    State& s = state_;
    s.pinArmedUntil = TimePoint::min();
    s.pinInvite.reset();
    if (s.hostedPIN) {
      s.hostedPIN->reject();
      // The host may be blocked in a receive rather than in the prompt's wait.
      abortActiveClientLocked(guard);
    }
  }
  scheduleTXTRefresh();
}

LANReceiver::PinHosting LANReceiver::pinHosting() const {
  Guard guard(mutex_);
  const State& s = state_;
  const TimePoint now = clock().now();
  PinHosting hosting;
  hosting.armed = s.listening && !s.linkedCode && s.pinArmedUntil > now;
  hosting.armedUntil = s.pinArmedUntil;
  hosting.invite = s.pinInvite;
  hosting.recentAttempts = static_cast<std::size_t>(
      std::count_if(s.pinAttempts.begin(), s.pinAttempts.end(),
                    [&](TimePoint start) { return now - start < kPinAttemptWindow; }));
  hosting.prompt = s.hostedPIN;
  return hosting;
}

LANReceiver::PinAttempt LANReceiver::beginPINAttempt() {
  Guard guard(mutex_);
  State& s = state_;
  const TimePoint now = clock().now();
  std::erase_if(s.pinAttempts, [&](TimePoint start) { return now - start >= kPinAttemptWindow; });
  if (!s.listening || s.linkedCode || !s.pinInvite || !(now < s.pinArmedUntil) || s.hostedPIN ||
      s.pinAttempts.size() >= kMaxPinAttempts) {
    throw LANError::pinUnavailable();
  }
  s.pinAttempts.push_back(now);
  return {*s.pinInvite, s.pinArmedUntil};
}

void LANReceiver::installHostedPIN(TimePoint armedUntil, std::shared_ptr<LANPinPrompt> prompt) {
  Guard guard(mutex_);
  State& s = state_;
  // A window that was restarted or disarmed since the gate is no longer the one the user saw.
  if (!s.listening || s.pinArmedUntil != armedUntil || !(clock().now() < armedUntil)) {
    throw LANError::pinRejected();
  }
  s.hostedPIN = std::move(prompt);
}

void LANReceiver::completePINLink(const std::string& code) {
  Guard guard(mutex_);
  linkLocked(guard, code);
  state_.pinInvite.reset();
  state_.pinArmedUntil = TimePoint::min();
}

void LANReceiver::endHostedPIN(const std::shared_ptr<LANPinPrompt>& prompt) {
  Guard guard(mutex_);
  if (state_.hostedPIN == prompt) state_.hostedPIN.reset();
}

}  // namespace tindrel::lan
