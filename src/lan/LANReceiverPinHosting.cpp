#include <sys/socket.h>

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
    Guard guard = lock();
    armPINLocked(guard, ownCode);
    armedUntil = state(guard).pinArmedUntil;
  }
  scheduleTXTRefresh();
  scheduleTXTRefreshAt(armedUntil);
}

void LANReceiver::armPINLocked(const Guard& guard, const std::string& ownCode) {
  State& s = state(guard);
  if (!s.listening || s.linkedCode || s.hostedPIN) throw LANError::pending();
  s.pinInvite = ownCode;
  s.pinArmedUntil = clock().now() + kPinWindow;
}

void LANReceiver::disarmPIN(const Guard& guard) {
  State& s = state(guard);
  s.pinArmedUntil = TimePoint::min();
  s.pinInvite.reset();
  if (!s.hostedPIN) return;
  s.hostedPIN->reject();
  // The host may be blocked in a receive rather than in the prompt's wait.
  if (s.activeClient) ::shutdown(*s.activeClient, SHUT_RDWR);
}

LANReceiver::PinAttempt LANReceiver::beginPINAttempt(const Guard& guard) {
  State& s = state(guard);
  const TimePoint now = clock().now();
  std::erase_if(s.pinAttempts, [&](TimePoint start) { return now - start >= kPinAttemptWindow; });
  if (!s.listening || s.linkedCode || !s.pinInvite || !(now < s.pinArmedUntil) || s.hostedPIN ||
      s.pinAttempts.size() >= kMaxPinAttempts) {
    throw LANError::pinUnavailable();
  }
  s.pinAttempts.push_back(now);
  return {*s.pinInvite, s.pinArmedUntil};
}

void LANReceiver::installHostedPIN(const Guard& guard, TimePoint armedUntil,
                                   std::shared_ptr<LANPinPrompt> prompt) {
  State& s = state(guard);
  // A window that was restarted or disarmed since the gate is no longer the one the user saw.
  if (!s.listening || s.pinArmedUntil != armedUntil || !(clock().now() < armedUntil)) {
    throw LANError::pinRejected();
  }
  s.hostedPIN = std::move(prompt);
}

}  // namespace tindrel::lan
