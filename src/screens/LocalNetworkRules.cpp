/*
 * Answers the connect page's questions with functions that keep no state between calls. Facts go
 * in as flags, codes or peer lists; an enum, a text or a decision comes out, and the caller does
 * the acting. Some build on each other: the longer pairDeviceEnabled narrows the shorter one, and
 * noNearbyDevicesText asks nearbyUnavailableText first, taking an empty reason to mean available.
 */
#include "screens/LocalNetworkRules.h"

#include <algorithm>
#include <cstdio>

#include "formats/PairCode.h"
#include "lan/SessionID.h"

namespace tindrel::screens {

PinState pinState(const PinStateFacts& facts) {
  // Order matters when several facts hold: a hosted PIN hides an entry in progress, and an armed
  // PIN shows as waiting only when neither applies.
  if (facts.hostedPIN) return PinState::hosted;
  if (facts.enteringPIN || facts.outgoingPIN || facts.openingPIN) return PinState::entering;
  if (facts.pinArmed) return PinState::waiting;
  return PinState::idle;
}

std::optional<std::string> ownSessionID(std::string_view receiveCode) {
  if (receiveCode.empty()) return std::nullopt;
  try {
    const auto code = formats::PairCode::parse(receiveCode);
    if (!code.peer) return std::nullopt;
    return lan::sessionID(*code.peer);
  } catch (...) {
    // A code that does not parse is not an error here: the list is shown unfiltered.
    return std::nullopt;
  }
}

bool listsNearbyPeer(const std::optional<std::string>& ownSession,
                     const std::optional<std::string>& peerSession) {
  // With either id missing no match can be established, so the peer stays listed; only two equal
  // ids hide it.
  return !ownSession || !peerSession || *peerSession != *ownSession;
}

std::string countdownText(std::chrono::system_clock::duration remaining) {
  using namespace std::chrono;
  // Rounded up, so 0.4 s left still reads 0:01 and the text turns only at the deadline.
  const auto seconds = ceil<std::chrono::seconds>(remaining).count();
  // Zero or less after rounding is expired; 65.2 s rounds up to 66 and prints as 1:06.
  if (seconds < 1) return std::string(kPINExpired);
  char text[40];
  std::snprintf(text, sizeof text, "Expires in %lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string filterPIN(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    // Digits after the sixth are dropped, so "12 34-5678" gives "123456".
    if (digits.size() == kPINLength) break;
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

bool digitBoxHighlighted(std::size_t index, std::size_t typed, bool highlight) {
  // With six typed, min(6, 5) keeps the highlight on box 5, the last one, as there is no box 6.
  return highlight && index == std::min<std::size_t>(typed, kPINLength - 1);
}

std::string digitBoxText(std::size_t index, std::string_view pin) {
  return index < pin.size() ? std::string(1, pin[index]) : std::string(" ");
}

bool pairDeviceEnabled(std::string_view pinText, bool openingPIN, const PromptFacts& outgoing) {
  if (pinText.size() != kPINLength) return false;
  // An existing prompt decides by itself, even while openingPIN is set.
  if (outgoing.present) return outgoing.open;
  return !openingPIN;
}

bool pairDeviceEnabled(std::string_view pinText, bool openingPIN, const PromptFacts& outgoing,
                       bool nearbyAvailable) {
  return pairDeviceEnabled(pinText, openingPIN, outgoing) && (nearbyAvailable || outgoing.present);
}

std::string_view nearbyUnavailableText(platform::dnssd::Availability availability) {
  switch (availability) {
    case platform::dnssd::Availability::available:
      return {};
    case platform::dnssd::Availability::daemonNotRunning:
      return kNearbyDaemonNotRunning;
    case platform::dnssd::Availability::failed:
      return kNearbyDaemonFailed;
  }
  return {};
}

std::string_view noNearbyDevicesText(platform::dnssd::Availability availability) {
  const std::string_view why = nearbyUnavailableText(availability);
  return why.empty() ? kOpenConnectNearby : why;
}

bool approveEnabled(const PromptFacts& hosted) { return hosted.present && hosted.open; }

bool codeActionsEnabled(bool busy) { return !busy; }

SubmitDecision submitPIN(bool outgoingPrompt, const std::vector<lan::LANDiscoveredPeer>& nearby) {
  if (outgoingPrompt) return {SubmitAction::approveOutgoing, {}};
  const lan::LANDiscoveredPeer* only = nullptr;
  std::size_t capable = 0;
  for (const auto& peer : nearby) {
    if (!peer.supportsPIN) continue;
    ++capable;
    // Holds the last capable peer seen, so it is used below only when the count is exactly one;
    // with none or several the user has to choose.
    only = &peer;
  }
  if (capable == 1) return {SubmitAction::startPairing, only->id};
  return {SubmitAction::choosePeer, {}};
}

std::string_view outgoingAnswerMessage(bool approved, bool expired) {
  if (approved) return kWaitingForApproval;
  return expired ? kPINExpired : kPINDidNotMatch;
}

bool showMyCodeCreatesCode(bool receiveEnabled, bool codeExpired) {
  return !receiveEnabled || codeExpired;
}

bool codePopoverShowsCode(std::string_view receiveCode, bool receiveEnabled, bool codeExpired) {
  return !receiveCode.empty() && receiveEnabled && !codeExpired;
}

bool codePopoverWaits(bool showsCode, bool busy) { return showsCode || busy; }

std::string_view nearbyStatus(bool supportsPIN) { return supportsPIN ? "Ready to pair" : "Nearby"; }

std::string noPINMessage(std::string_view name) {
  return "On " + std::string(name) + ", choose Show my code to pair.";
}

double incomingFraction(std::int64_t bytes, std::int64_t total) {
  // A total of zero would divide by zero, so it reads as no progress. Below, 150 of 100 bytes
  // clamps to 1.
  if (total < 1) return 0;
  return std::clamp(static_cast<double>(bytes) / static_cast<double>(total), 0.0, 1.0);
}

DiscoveryGeometry discoveryGeometry(double width, double height, std::size_t deviceCount) {
  static constexpr std::array<double, 3> kRingScales{0.39, 0.67, 1.0};
  static constexpr std::array<Point, kDiscoveryMaxDevices> kOffsets{
      Point{-0.91, -0.49}, Point{0.94, -0.43}, Point{0.38, 0.64}};
  DiscoveryGeometry geometry;
  // The tighter limit wins: a size of 300 by 200 gives min(80, 99) = 80 around the centre (150,
  // 98), and ring diameters of 62.4, 107.2 and 160.
  geometry.radius = std::min(0.4 * height, 0.33 * width);
  geometry.centre = {0.5 * width, 0.49 * height};
  for (std::size_t i = 0; i < kRingScales.size(); ++i) {
    geometry.ringDiameters[i] = 2 * kRingScales[i] * geometry.radius;
  }
  const std::size_t shown = std::min(deviceCount, kDiscoveryMaxDevices);
  for (std::size_t i = 0; i < shown; ++i) {
    // Offsets are in units of the radius: in a 300 by 200 field the first device lies at (150 -
    // 72.8, 98 - 39.2) = (77.2, 58.8).
    geometry.devices.push_back({geometry.centre.x + geometry.radius * kOffsets[i].x,
                                geometry.centre.y + geometry.radius * kOffsets[i].y});
  }
  return geometry;
}

}  // namespace tindrel::screens
