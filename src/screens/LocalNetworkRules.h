#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan/LANDiscoveredPeer.h"
#include "platform/dnssd/DnsSd.h"

namespace tindrel::screens {

// The rules of the local-network connect page, the PIN panels and the connected panel, as plain
// functions of what the model and the window hold, so each is checked by a table without a display.

// Which content the connect page shows; the first that holds wins.
enum class PinState { hosted, entering, waiting, idle };
struct PinStateFacts {
  bool hostedPIN = false;  // a hosted prompt that carries its displayed digits
  bool enteringPIN = false;
  bool outgoingPIN = false;
  bool openingPIN = false;
  bool pinArmed = false;
};
PinState pinState(const PinStateFacts& facts);

// The session id this device advertises for `receiveCode`: the lowercase hex SHA-256 of the
// code's local-network token. None without a code, for a code that does not parse, and for a
// code without a local-network peer: then nothing is filtered.
std::optional<std::string> ownSessionID(std::string_view receiveCode);
// A nearby device is listed unless it carries this device's own session id.
bool listsNearbyPeer(const std::optional<std::string>& ownSession,
                     const std::optional<std::string>& peerSession);

// "Expires in m:ss" with the seconds left rounded up, or "PIN expired" at and after the deadline.
std::string countdownText(std::chrono::system_clock::duration remaining);

// Only the ASCII digits, in their order, cut to the first six.
std::string filterPIN(std::string_view text);
inline constexpr std::size_t kPINLength = 6;

// A digit box of the PIN rows: the box of the next digit to type is highlighted (the last one once
// six are typed), and a box without its digit shows a space.
bool digitBoxHighlighted(std::size_t index, std::size_t typed, bool highlight);
std::string digitBoxText(std::size_t index, std::string_view pin);

// A prompt can still be answered while it is undecided and its deadline has not passed.
struct PromptFacts {
  bool present = false;
  bool open = false;  // undecided and before its deadline
};

// "Pair device": six digits typed, and either no pairing runs or its prompt waits for them. A
// prompt that is decided or expired can take no answer.
bool pairDeviceEnabled(std::string_view pinText, bool openingPIN, const PromptFacts& outgoing);
// While nearby devices cannot be found, no device can be picked to start a pairing: "Pair device"
// then only answers a prompt that is already there.
bool pairDeviceEnabled(std::string_view pinText, bool openingPIN, const PromptFacts& outgoing,
                       bool nearbyAvailable);
// "Approve connection": only while the hosted prompt can take the answer.
bool approveEnabled(const PromptFacts& hosted);
// "Show my code" and "Pair with a six-digit PIN" start work the runner would drop while an
// operation runs.
bool codeActionsEnabled(bool busy);

// What "Pair device" does.
enum class SubmitAction { approveOutgoing, startPairing, choosePeer };
struct SubmitDecision {
  SubmitAction action = SubmitAction::choosePeer;
  std::string peerID;  // the one PIN-capable device, for startPairing

  friend bool operator==(const SubmitDecision&, const SubmitDecision&) = default;
};
SubmitDecision submitPIN(bool outgoingPrompt, const std::vector<lan::LANDiscoveredPeer>& nearby);

inline constexpr std::string_view kChooseDevice = "Choose the device showing the PIN.";
inline constexpr std::string_view kWaitingForApproval = "Waiting for approval on the other device…";
inline constexpr std::string_view kPINDidNotMatch = "That PIN did not match.";
inline constexpr std::string_view kPINExpired = "PIN expired";
inline constexpr std::string_view kWaitingForOtherDevice = "Waiting for the other device…";

// The message after answering the outgoing prompt with the typed PIN. `expired`: the prompt's
// deadline had passed, which no PIN could mend.
std::string_view outgoingAnswerMessage(bool approved, bool expired);

// "Show my code" makes a new code first when receiving is off or its code expired.
bool showMyCodeCreatesCode(bool receiveEnabled, bool codeExpired);
// The QR popover shows the code only while it is current; else "Preparing QR…".
bool codePopoverShowsCode(std::string_view receiveCode, bool receiveEnabled, bool codeExpired);
// "Preparing QR…" waits only while an operation runs: the code comes from one (opening receiving,
// or the check and renewal after the old code expired). Once none runs and still no current code
// shows, none is coming (making it failed, or nothing would make it), and the popover closes,
// leaving the page's notice to say why.
bool codePopoverWaits(bool showsCode, bool busy);

// Why this computer can neither be found by nearby devices nor find them, said at once where a
// PIN would be hosted or entered; empty while it can.
std::string_view nearbyUnavailableText(platform::dnssd::Availability availability);
inline constexpr std::string_view kNearbyDaemonNotRunning =
    "Nearby devices can't be found on this computer: the system's Avahi service (avahi-daemon) "
    "isn't running.";
// The text of the "No nearby devices" card: where to look, or why nobody can show up.
std::string_view noNearbyDevicesText(platform::dnssd::Availability availability);
inline constexpr std::string_view kOpenConnectNearby =
    "Open Connect on another device on the same network.";
inline constexpr std::string_view kNearbyDaemonFailed =
    "Nearby devices can't be found on this computer: the system's Avahi service (avahi-daemon) "
    "isn't answering.";

// A device row's status line.
std::string_view nearbyStatus(bool supportsPIN);
// Tapping a device without PIN support.
std::string noPINMessage(std::string_view name);

// The incoming file's bar, out of 1.
double incomingFraction(std::int64_t bytes, std::int64_t total);

// The discovery field's geometry for a laid-out size: its radius, its centre and the centres of
// the devices drawn, at most three.
struct Point {
  double x = 0;
  double y = 0;
};
struct DiscoveryGeometry {
  double radius = 0;
  Point centre;
  std::array<double, 3> ringDiameters{};
  std::vector<Point> devices;
};
inline constexpr std::size_t kDiscoveryMaxDevices = 3;
DiscoveryGeometry discoveryGeometry(double width, double height, std::size_t deviceCount);

}  // namespace tindrel::screens
