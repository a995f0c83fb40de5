/*
 * These tests pin the small decision functions behind local network pairing, mostly as tables of
 * inputs and expected answers. Each call takes plain values and is judged by its return value
 * alone, so the cases share no state and can run in any order. They follow a pairing from the PIN
 * state and the filtering of nearby devices, through typing and submitting the PIN, to the
 * enabling of buttons. The last ones cover the wording shown to the user and the geometry of the
 * discovery field.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "screens/Codes.h"
#include "screens/LocalNetworkRules.h"

namespace tindrel::screens {
namespace {

using namespace std::chrono_literals;
using Peer = lan::LANDiscoveredPeer;

// SHA-256 of the test code's 32-byte token, worked out apart from the code under test.
const std::string kLANCodeSession =
    "af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051";

// The id is built from the name, so "Ada" becomes "Ada|_tindrel._tcp|local." and distinct names
// give distinct ids. The submit test relies on that to tell which device was picked.
Peer peer(const std::string& name, bool supportsPIN) {
  Peer p;
  p.id = name + "|_tindrel._tcp|local.";
  p.name = name;
  p.supportsPIN = supportsPIN;
  return p;
}

// Hosted wins over everything, any form of entering wins over waiting, and idle is what remains
// when no fact holds.
TEST(LocalNetworkRulesTest, PinStatePrecedence) {
  struct Case {
    const char* what;
    // Rows fill this by position: hosted, entering, outgoing prompt, opening, armed. Reordering
    // the fields of PinStateFacts would silently change what the rows mean.
    PinStateFacts facts;
    PinState expected;
  };
  const Case cases[] = {
      {"nothing", {}, PinState::idle},
      {"armed", {false, false, false, false, true}, PinState::waiting},
      {"entering", {false, true, false, false, false}, PinState::entering},
      {"outgoing prompt while armed", {false, false, true, false, true}, PinState::entering},
      {"opening while armed", {false, false, false, true, true}, PinState::entering},
      {"hosted while entering", {true, true, true, true, true}, PinState::hosted},
      {"hosted alone", {true, false, false, false, false}, PinState::hosted},
  };
  for (const auto& c : cases) EXPECT_EQ(pinState(c.facts), c.expected) << c.what;
}

TEST(LocalNetworkRulesTest, OwnSessionComesFromALocalNetworkCodeOnly) {
  EXPECT_EQ(ownSessionID(testcodes::kLANCode), kLANCodeSession);
  // Surrounding spaces and line breaks, as a pasted code may carry, must not change the session
  // id.
  EXPECT_EQ(ownSessionID("  " + testcodes::kLANCode + "\n"), kLANCodeSession);
  // Empty text, a malformed code and the other kinds of code all give no id instead of an error,
  // so callers need only test for nullopt.
  EXPECT_EQ(ownSessionID(""), std::nullopt);
  EXPECT_EQ(ownSessionID("TD2L.not-a-code"), std::nullopt);
  EXPECT_EQ(ownSessionID(testcodes::kRelayCode), std::nullopt);
  EXPECT_EQ(ownSessionID(testcodes::kCableCode), std::nullopt);
}

TEST(LocalNetworkRulesTest, DeviceFilterDropsOnlyThisDevicesAdvertisement) {
  // As long as a hexadecimal SHA-256, so it differs from our own id in content and not in length.
  const std::string other(64, 'a');
  struct Case {
    const char* what;
    std::optional<std::string> own;
    std::optional<std::string> peer;
    bool listed;
  };
  // A peer is hidden only when both ids are known and equal. With either one missing nothing
  // proves that the peer is this device, so it stays listed.
  const Case cases[] = {
      {"no code of ours", std::nullopt, kLANCodeSession, true},
      {"same session id", kLANCodeSession, kLANCodeSession, false},
      {"other session id", kLANCodeSession, other, true},
      {"peer without session id", kLANCodeSession, std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(listsNearbyPeer(c.own, c.peer), c.listed) << c.what;
  // An unparsable code of ours filters nothing.
  EXPECT_TRUE(listsNearbyPeer(ownSessionID("TD2L.broken"), kLANCodeSession));
}

// Part seconds round up, so 59.2 s reads 1:00 and 1 ms still reads 0:01. The expired text
// therefore appears exactly at zero, and negative time left gives it too.
TEST(LocalNetworkRulesTest, CountdownRoundsUpAndEndsAtTheDeadline) {
  struct Case {
    std::chrono::system_clock::duration left;
    const char* text;
  };
  const Case cases[] = {
      {59200ms, "Expires in 1:00"}, {60s, "Expires in 1:00"},  {59s, "Expires in 0:59"},
      {400ms, "Expires in 0:01"},   {1ms, "Expires in 0:01"},  {0s, "PIN expired"},
      {-3s, "PIN expired"},         {125s, "Expires in 2:05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(countdownText(c.left), c.text)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.left).count() << " ms";
  }
}

TEST(LocalNetworkRulesTest, PINKeepsTheFirstSixASCIIDigits) {
  // Non-digits are skipped before counting to six: "12a3 4567" keeps 1 to 6 and drops the 7. The
  // literal with escapes is split in two because a hex escape would otherwise swallow the "12"
  // that follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"12a3456", "123456"},
      {"12a3 4567", "123456"},
      {"", ""},
      {"abc", ""},
      {"12345", "12345"},
      {"\xd9\xa1\xd9\xa2"
       "12",
       "12"},  // Arabic-Indic digits are not ASCII
      {" 98-76-54-32 ", "987654"},
  };
  for (const auto& [typed, kept] : cases) EXPECT_EQ(filterPIN(typed), kept) << typed;
}

TEST(LocalNetworkRulesTest, DigitBoxesHighlightTheNextDigit) {
  // Empty: the first box is highlighted, every box shows a space.
  EXPECT_TRUE(digitBoxHighlighted(0, 0, true));
  // An empty box yields a space and not an empty string, also when the index lies past the end of
  // the PIN.
  EXPECT_EQ(digitBoxText(3, ""), " ");
  // Five digits: the sixth box.
  EXPECT_TRUE(digitBoxHighlighted(5, 5, true));
  // With five digits typed, box 4 is already filled, so the highlight has moved on to box 5.
  EXPECT_FALSE(digitBoxHighlighted(4, 5, true));
  // Six digits: the last box stays highlighted.
  EXPECT_TRUE(digitBoxHighlighted(5, 6, true));
  EXPECT_EQ(digitBoxText(5, "123456"), "6");
  // The hosted panel never highlights.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(digitBoxHighlighted(i, 0, false));
}

// An open prompt is answered first. Without one, pairing starts by itself only if exactly one
// device supports a PIN.
TEST(LocalNetworkRulesTest, SubmitApprovesAPromptOrPicksTheOnlyPINDevice) {
  const std::vector<Peer> none{peer("Lamp", false)};
  const std::vector<Peer> one{peer("Lamp", false), peer("Ada", true)};
  const std::vector<Peer> two{peer("Ada", true), peer("Bo", true)};
  // The same two devices without a prompt ask the user to choose, which shows that the prompt
  // takes precedence over the device count.
  EXPECT_EQ(submitPIN(true, two).action, SubmitAction::approveOutgoing);
  // Lamp does not count because it supports no PIN, leaving Ada at index 1 as the only candidate.
  EXPECT_EQ(submitPIN(false, one), (SubmitDecision{SubmitAction::startPairing, one[1].id}));
  EXPECT_EQ(submitPIN(false, none).action, SubmitAction::choosePeer);
  EXPECT_EQ(submitPIN(false, two).action, SubmitAction::choosePeer);
  EXPECT_EQ(submitPIN(false, {}).action, SubmitAction::choosePeer);
  EXPECT_EQ(outgoingAnswerMessage(true, false), "Waiting for approval on the other device…");
  EXPECT_EQ(outgoingAnswerMessage(false, false), "That PIN did not match.");
  // Fault pinned: an expired prompt answered "That PIN did not match." as if the digits were wrong.
  EXPECT_EQ(outgoingAnswerMessage(false, true), "PIN expired");
}

TEST(LocalNetworkRulesTest, PairDeviceAndApproveNeedAPromptThatCanStillAnswer) {
  // The first flag says that a prompt exists, the second that it can still be answered.
  const PromptFacts none{};
  const PromptFacts open{true, true};
  const PromptFacts closed{true, false};
  EXPECT_FALSE(pairDeviceEnabled("12345", false, none));
  // Six digits are enough when no pairing is opening, since pressing the button is what starts
  // one.
  EXPECT_TRUE(pairDeviceEnabled("123456", false, none));
  EXPECT_FALSE(pairDeviceEnabled("123456", true, none));  // opening, no prompt yet
  EXPECT_TRUE(pairDeviceEnabled("123456", true, open));
  // Fault pinned: a decided or expired prompt still offered "Pair device" and "Approve connection".
  EXPECT_FALSE(pairDeviceEnabled("123456", true, closed));
  EXPECT_FALSE(approveEnabled(closed));
  EXPECT_TRUE(approveEnabled(open));
  EXPECT_FALSE(approveEnabled(none));
}

// Fault pinned: without the system's avahi-daemon the PIN states waited for a device that could
// never come, and "Pair device" asked to choose among none, without saying why.
TEST(LocalNetworkRulesTest, WithoutNearbyDiscoveryThePINStatesSayWhyAndPairOnlyAnOpenPrompt) {
  using platform::dnssd::Availability;
  // Empty text means there is nothing to explain; the other two states each get their own reason.
  EXPECT_EQ(nearbyUnavailableText(Availability::available), "");
  EXPECT_EQ(nearbyUnavailableText(Availability::daemonNotRunning),
            "Nearby devices can't be found on this computer: the system's Avahi service "
            "(avahi-daemon) isn't running.");
  EXPECT_EQ(nearbyUnavailableText(Availability::failed),
            "Nearby devices can't be found on this computer: the system's Avahi service "
            "(avahi-daemon) isn't answering.");
  // The idle page's empty card says the same instead of sending the user to the other device.
  EXPECT_EQ(noNearbyDevicesText(Availability::available),
            "Open Connect on another device on the same network.");
  EXPECT_EQ(noNearbyDevicesText(Availability::daemonNotRunning),
            nearbyUnavailableText(Availability::daemonNotRunning));

  // The availability flag matters only while no prompt exists. The three-argument calls in the
  // previous test behave as if discovery were available.
  struct Case {
    const char* what;
    const char* pin;
    bool opening;
    PromptFacts outgoing;
    bool available;
    bool expected;
  };
  // Lost discovery blocks starting a pairing, but not finishing one whose prompt is open, because
  // its device is already known. A full PIN and an answerable prompt are still required.
  const Case cases[] = {
      {"available, nobody picked yet", "123456", false, {}, true, true},
      {"unavailable, nobody can be picked", "123456", false, {}, false, false},
      {"unavailable, the prompt of a pairing already running",
       "123456",
       true,
       {true, true},
       false,
       true},
      {"unavailable, a decided prompt", "123456", true, {true, false}, false, false},
      {"unavailable, five digits for an open prompt", "12345", true, {true, true}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pairDeviceEnabled(c.pin, c.opening, c.outgoing, c.available), c.expected) << c.what;
  }
}

TEST(LocalNetworkRulesTest, CodeActionsWaitForTheRunningOperation) {
  // Fault pinned: both buttons stayed on while an operation ran; the runner dropped their request
  // and the popover said "Preparing QR…" forever.
  EXPECT_FALSE(codeActionsEnabled(true));
  EXPECT_TRUE(codeActionsEnabled(false));
}

// A code is made when there is none, or when the second argument demands a new one despite the
// existing code.
TEST(LocalNetworkRulesTest, ShowMyCodeMakesACodeOnlyWhenNeeded) {
  EXPECT_TRUE(showMyCodeCreatesCode(false, false));
  EXPECT_TRUE(showMyCodeCreatesCode(true, true));
  EXPECT_FALSE(showMyCodeCreatesCode(true, false));
  // The one combination that shows the code; each of the next three lines changes a single
  // argument and hides it.
  EXPECT_TRUE(codePopoverShowsCode(testcodes::kLANCode, true, false));
  EXPECT_FALSE(codePopoverShowsCode(testcodes::kLANCode, false, false));
  EXPECT_FALSE(codePopoverShowsCode(testcodes::kLANCode, true, true));
  EXPECT_FALSE(codePopoverShowsCode("", true, false));
}

TEST(LocalNetworkRulesTest, DeviceTextsAndIncomingBar) {
  EXPECT_EQ(nearbyStatus(true), "Ready to pair");
  EXPECT_EQ(nearbyStatus(false), "Nearby");
  EXPECT_EQ(noPINMessage("Kitchen TV"), "On Kitchen TV, choose Show my code to pair.");
  // The fraction is clamped: a total of zero gives 0 instead of a division by zero, and 7 of 5
  // gives 1 so that the bar never overflows.
  EXPECT_DOUBLE_EQ(incomingFraction(250'000, 1'000'000), 0.25);
  EXPECT_DOUBLE_EQ(incomingFraction(5, 0), 0.0);
  EXPECT_DOUBLE_EQ(incomingFraction(7, 5), 1.0);
}

TEST(LocalNetworkRulesTest, DiscoveryFieldGeometry) {
  const auto square = discoveryGeometry(240, 240, 1);
  // 79.2 is 0.33 of the width of 240, and the centre's height of 117.6 is 0.49 of 240, slightly
  // above the middle.
  EXPECT_NEAR(square.radius, 79.2, 1e-9);
  EXPECT_NEAR(square.centre.x, 120, 1e-9);
  EXPECT_NEAR(square.centre.y, 117.6, 1e-9);
  ASSERT_EQ(square.devices.size(), 1u);
  // The first device sits 0.91 radii left of the centre and 0.49 above it: 120 - 0.91 * 79.2 =
  // 47.928. The expected values are rounded to two decimals, hence the wider tolerance.
  EXPECT_NEAR(square.devices[0].x, 47.93, 0.005);
  EXPECT_NEAR(square.devices[0].y, 78.79, 0.005);
  EXPECT_NEAR(square.ringDiameters[0], 2 * 0.39 * 79.2, 1e-9);
  EXPECT_NEAR(square.ringDiameters[2], 2 * 79.2, 1e-9);

  // A wide field takes its radius from the height.
  const auto wide = discoveryGeometry(700, 240, 5);
  // 96 is 0.4 of the height; 0.33 of the width would be 231 and would not fit.
  EXPECT_NEAR(wide.radius, 96, 1e-9);
  ASSERT_EQ(wide.devices.size(), 3u);  // only the first three are drawn
  EXPECT_NEAR(wide.devices[1].x, 350 + 0.94 * 96, 1e-9);
  EXPECT_NEAR(wide.devices[2].y, 117.6 + 0.64 * 96, 1e-9);
  EXPECT_TRUE(discoveryGeometry(240, 240, 0).devices.empty());
}

}  // namespace
}  // namespace tindrel::screens
