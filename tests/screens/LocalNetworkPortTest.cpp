#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <functional>

#include "app/AppTestSupport.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "screens/Codes.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using Peer = lan::LANDiscoveredPeer;
using Values = PlainLocalNetworkPort::Values;

const std::string kOwnSession = "af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051";

Peer peer(const std::string& name, bool supportsPIN,
          std::optional<std::string> session = std::nullopt) {
  Peer p;
  p.id = name + "|_tindrel._tcp|local.";
  p.name = name;
  p.supportsPIN = supportsPIN;
  p.sessionID = std::move(session);
  return p;
}

QString id(const std::string& name) {
  return QString::fromStdString(name + "|_tindrel._tcp|local.");
}

class LocalNetworkPortTest : public ::testing::Test {
 protected:
  LocalNetworkPortTest() {
    port_.setValues(Values{});
    port_.setBrowsing(true);
    // The browsing change is announced on the next turn; a test starts after it.
    QCoreApplication::sendPostedEvents(&port_);
  }

  // A prompt on the test's clock: entering side without digits, hosting side with them.
  std::shared_ptr<lan::LANPinPrompt> prompt(std::optional<std::string> shown,
                                            std::chrono::milliseconds left) {
    return std::make_shared<lan::LANPinPrompt>(shown, "123456", clock_.now() + left, clock_);
  }

  testing::ManualClock clock_;
  PlainLocalNetworkPort port_{clock_};
};

TEST_F(LocalNetworkPortTest,
       NearbyListOmitsThisDevicesOwnAdvertisementAndStopsWithTheLastConsumer) {
  EXPECT_TRUE(port_.calls.contains("startBrowse"));
  port_.update([](Values& v) {
    v.wirelessReceiveCode = QString::fromStdString(screens::testcodes::kLANCode);
  });
  port_.deliverNearby({peer("Ada", true, std::string(64, 'b')), peer("Self", true, kOwnSession),
                       peer("Lamp", false)});
  EXPECT_EQ(port_.nearbyNames(), (QStringList{"Ada", "Lamp"}));
  EXPECT_EQ(port_.pinPeers().size(), 1);
  // Without a code of its own nothing is filtered.
  port_.update([](Values& v) { v.wirelessReceiveCode.clear(); });
  EXPECT_EQ(port_.nearbyNames().size(), 3);
  port_.setBrowsing(false);
  EXPECT_TRUE(port_.calls.contains("stopBrowse"));
  EXPECT_TRUE(port_.nearbyNames().isEmpty());
}

TEST_F(LocalNetworkPortTest, AnotherViewSharesTheWindowsOneBrowse) {
  QSignalSpy nearbyChanges(&port_, &LocalNetworkPort::nearbyChanged);
  const auto sendPane = port_.nearbyReceivers().join();
  port_.setBrowsing(false);
  // The send pane still lists devices, so the browse goes on.
  EXPECT_FALSE(port_.calls.contains("stopBrowse"));
  port_.deliverNearby({peer("Ada", true)});
  EXPECT_EQ(nearbyChanges.size(), 1);
  ASSERT_EQ(port_.nearbyReceivers().list(sendPane).size(), 1u);
  port_.nearbyReceivers().leave(sendPane);
  EXPECT_TRUE(port_.calls.contains("stopBrowse"));
}

TEST_F(LocalNetworkPortTest, TappingADeviceOpensPINEntryOrExplainsShowMyCode) {
  port_.deliverNearby({peer("Ada", true), peer("Kitchen TV", false)});
  port_.deviceTapped(id("Kitchen TV"));
  EXPECT_EQ(port_.pinMessage(), "On Kitchen TV, choose Show my code to pair.");
  EXPECT_EQ(port_.pinStateName(), "idle");
  port_.deviceTapped(id("Ada"));
  EXPECT_TRUE(port_.enteringPIN());
  EXPECT_TRUE(port_.pinMessage().isEmpty());
  EXPECT_EQ(port_.calls.last(), "startPINPairing:" + id("Ada"));
}

TEST_F(LocalNetworkPortTest, TypedAndPastedPINsKeepTheirFirstSixDigits) {
  port_.beginPINEntry();
  port_.setPinText("12a3 4567");
  EXPECT_EQ(port_.pinText(), "123456");
  EXPECT_EQ(port_.pinHighlight(), 5);
  port_.update([](Values& v) { v.clipboard = "12a3456"; });
  port_.setPinText("");
  EXPECT_EQ(port_.pinHighlight(), 0);
  EXPECT_EQ(port_.pinDigits(), (QStringList{" ", " ", " ", " ", " ", " "}));
  port_.pastePIN();
  EXPECT_EQ(port_.pinText(), "123456");
  // An empty clipboard clears the PIN.
  port_.update([](Values& v) { v.clipboard.clear(); });
  port_.pastePIN();
  EXPECT_EQ(port_.pinText(), "");
}

TEST_F(LocalNetworkPortTest, SubmitWithoutAPromptPicksTheOnlyPINDevice) {
  struct Case {
    const char* what;
    std::vector<Peer> nearby;
    QString call;  // empty: no pairing starts
  };
  const Case cases[] = {
      {"none", {peer("Lamp", false)}, {}},
      {"one", {peer("Lamp", false), peer("Ada", true)}, "startPINPairing:" + id("Ada")},
      {"several", {peer("Ada", true), peer("Bo", true)}, {}},
  };
  for (const auto& c : cases) {
    port_.calls.clear();
    port_.deliverNearby(c.nearby);
    port_.beginPINEntry();
    port_.setPinText("654321");
    ASSERT_TRUE(port_.pairDeviceEnabled()) << c.what;
    port_.submitPIN();
    if (c.call.isEmpty()) {
      EXPECT_EQ(port_.pinMessage(), "Choose the device showing the PIN.") << c.what;
      EXPECT_FALSE(port_.calls.contains("startPINPairing:" + id("Ada"))) << c.what;
    } else {
      EXPECT_EQ(port_.calls.last(), c.call) << c.what;
      EXPECT_TRUE(port_.pinMessage().isEmpty()) << c.what;
      EXPECT_EQ(port_.pinText(), "654321") << c.what;
    }
  }
}

TEST_F(LocalNetworkPortTest, SubmitAnswersTheOutgoingPrompt) {
  port_.beginPINEntry();
  port_.update([&](Values& v) {
    v.openingPIN = true;
    v.outgoingPrompt = prompt(std::nullopt, 60s);
  });
  port_.setPinText("111111");
  port_.submitPIN();
  EXPECT_EQ(port_.pinMessage(), "That PIN did not match.");
  EXPECT_TRUE(port_.pairDeviceEnabled());
  port_.setPinText("123456");
  port_.submitPIN();
  EXPECT_EQ(port_.pinMessage(), "Waiting for approval on the other device…");
  // Fault pinned: a decided prompt kept "Pair device" on.
  EXPECT_FALSE(port_.pairDeviceEnabled());
}

// Fault pinned: without avahi-daemon hosting showed "Waiting for a nearby device" for the whole
// window, and entering a PIN answered "Choose the device showing the PIN." with none listed.
TEST_F(LocalNetworkPortTest, WithoutNearbyDiscoveryThePINStatesSayWhyAtOnce) {
  const QString unavailable = QString::fromUtf8(screens::kNearbyDaemonNotRunning.data());
  EXPECT_TRUE(port_.nearbyUnavailableText().isEmpty());
  QSignalSpy changes(&port_, &LocalNetworkPort::stateChanged);
  port_.update([](Values& v) {
    v.nearbyAvailability = platform::dnssd::Availability::daemonNotRunning;
    v.pinArmed = true;
  });
  EXPECT_EQ(port_.pinStateName(), "waiting");
  EXPECT_EQ(port_.nearbyUnavailableText(), unavailable);
  EXPECT_GE(changes.count(), 1);

  port_.beginPINEntry();
  port_.setPinText("123456");
  EXPECT_FALSE(port_.pairDeviceEnabled());
  port_.submitPIN();
  EXPECT_TRUE(port_.pinMessage().isEmpty());
  EXPECT_FALSE(port_.calls.join(' ').contains("startPINPairing"));

  // The road that needs no discovery: the PIN states end and the pairing-link pane opens.
  port_.usePairingLink();
  EXPECT_TRUE(port_.calls.contains("cancelPIN"));
  EXPECT_FALSE(port_.enteringPIN());
  EXPECT_TRUE(port_.pairingLinkExpanded());
  port_.update([](Values& v) { v.pinArmed = false; });
  EXPECT_EQ(port_.pinStateName(), "idle");

  // The daemon came: PIN pairing is offered again without anything else changing.
  port_.update([](Values& v) { v.nearbyAvailability = platform::dnssd::Availability::available; });
  EXPECT_TRUE(port_.nearbyUnavailableText().isEmpty());
  port_.deliverNearby({peer("Ada", true)});
  port_.beginPINEntry();
  port_.setPinText("123456");
  EXPECT_TRUE(port_.pairDeviceEnabled());
  port_.submitPIN();
  EXPECT_EQ(port_.calls.last(), "startPINPairing:" + id("Ada"));
}

TEST_F(LocalNetworkPortTest, AnExpiredOutgoingPromptSaysSo) {
  port_.beginPINEntry();
  port_.update([&](Values& v) {
    v.openingPIN = true;
    v.outgoingPrompt = prompt(std::nullopt, 2s);
  });
  port_.setPinText("123456");
  EXPECT_EQ(port_.outgoingCountdown(), "Expires in 0:02");
  clock_.advance(2s);
  // Fault pinned: the late answer read "That PIN did not match." and the button stayed on.
  EXPECT_FALSE(port_.pairDeviceEnabled());
  port_.submitPIN();
  EXPECT_EQ(port_.pinMessage(), "PIN expired");
  EXPECT_EQ(port_.outgoingCountdown(), "PIN expired");
}

TEST_F(LocalNetworkPortTest, CountdownMovesOnThePromptsClock) {
  port_.update([&](Values& v) { v.outgoingPrompt = prompt(std::nullopt, 59200ms); });
  EXPECT_EQ(port_.outgoingCountdown(), "Expires in 1:00");
  QSignalSpy changes(&port_, &LocalNetworkPort::stateChanged);
  clock_.advance(58800ms);
  // The port's tick picks the moved clock up without any other change.
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return !changes.isEmpty(); }, 5s));
  EXPECT_EQ(port_.outgoingCountdown(), "Expires in 0:01");
}

TEST_F(LocalNetworkPortTest, HostedPromptWinsAndIsApprovedOnce) {
  port_.beginPINEntry();
  port_.update([&](Values& v) {
    v.pinArmed = true;
    v.hostedPrompt = prompt(std::string("123456"), 125s);
  });
  EXPECT_EQ(port_.pinStateName(), "hosted");
  EXPECT_EQ(port_.hostedPINText(), "123456");
  EXPECT_EQ(port_.hostedCountdown(), "Expires in 2:05");
  ASSERT_TRUE(port_.approveEnabled());
  port_.approveConnection();
  EXPECT_EQ(port_.pinMessage(), "Waiting for the other device…");
  // Fault pinned: a decided prompt kept "Approve connection" on.
  EXPECT_FALSE(port_.approveEnabled());
  port_.approveConnection();
  EXPECT_EQ(port_.pinMessage(), "Waiting for the other device…");
}

TEST_F(LocalNetworkPortTest, ExpiredHostedPromptCannotBeApproved) {
  port_.update([&](Values& v) { v.hostedPrompt = prompt(std::string("123456"), 1s); });
  clock_.advance(1s);
  EXPECT_FALSE(port_.approveEnabled());
  EXPECT_EQ(port_.hostedCountdown(), "PIN expired");
  port_.approveConnection();
  EXPECT_TRUE(port_.pinMessage().isEmpty());
}

TEST_F(LocalNetworkPortTest, HostedPromptWithoutDigitsDoesNotCountAsHosted) {
  port_.update([&](Values& v) {
    v.hostedPrompt = prompt(std::nullopt, 60s);
    v.pinArmed = true;
  });
  EXPECT_EQ(port_.pinStateName(), "waiting");
}

TEST_F(LocalNetworkPortTest, ShowMyCodeMakesACodeOnlyWhenNeededAndNeverWhileBusy) {
  struct Case {
    const char* what;
    bool enabled;
    bool expired;
    bool busy;
    bool creates;
    bool shows;
  };
  const Case cases[] = {
      {"receiving off", false, false, false, true, true},
      {"code expired", true, true, false, true, true},
      {"code current", true, false, false, false, true},
      // Fault pinned: a request while an operation ran was dropped and left "Preparing QR…".
      {"busy", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    port_.calls.clear();
    port_.setShowingCodeQR(false);
    port_.update([&](Values& v) {
      v.wirelessReceiveEnabled = c.enabled;
      v.wirelessCodeExpired = c.expired;
      v.busy = c.busy;
    });
    EXPECT_EQ(port_.codeActionsEnabled(), !c.busy) << c.what;
    port_.showMyCode();
    EXPECT_EQ(port_.calls.contains("createWirelessCode"), c.creates) << c.what;
    EXPECT_EQ(port_.showingCodeQR(), c.shows) << c.what;
  }
}

// Fault pinned: once making the code had failed (no private address), the popover kept
// "Preparing QR…" turning for good.
TEST_F(LocalNetworkPortTest, CodePopoverWaitsOnlyWhileItsCodeCanStillCome) {
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  struct Case {
    const char* what;
    std::function<void(PlainLocalNetworkPort&)> then;  // in one turn, after "Show my code"
    bool stays;
  };
  const Case cases[] = {
      {"making the code failed",
       [](PlainLocalNetworkPort& p) {
         p.update([](Values& v) {
           v.busy = false;
           v.noticeText =
               "Connect this device to Wi-Fi or Ethernet, then create a new pairing code.";
           v.noticeIsError = true;
         });
       },
       false},
      {"the code came",
       [&](PlainLocalNetworkPort& p) {
         p.update([&](Values& v) {
           v.busy = false;
           v.wirelessReceiveCode = code;
           v.wirelessReceiveEnabled = true;
         });
       },
       true},
      // Packages waited in the old receiver: the opening ends, the check that comes before the
      // new code starts as it ends.
      {"the opening ended and the deferred check began",
       [](PlainLocalNetworkPort& p) {
         p.update([](Values& v) { v.busy = false; });
         p.update([](Values& v) { v.busy = true; });
       },
       true},
      {"the code came and then expired with no renewal running",
       [&](PlainLocalNetworkPort& p) {
         p.update([&](Values& v) {
           v.busy = false;
           v.wirelessReceiveCode = code;
           v.wirelessReceiveEnabled = true;
           v.wirelessCodeExpired = true;
         });
       },
       false},
  };
  for (const auto& c : cases) {
    port_.setShowingCodeQR(false);
    port_.setValues(Values{});
    port_.showMyCode();
    ASSERT_TRUE(port_.calls.contains("createWirelessCode")) << c.what;
    QCoreApplication::sendPostedEvents(&port_);
    ASSERT_TRUE(port_.showingCodeQR()) << c.what << ": closed while the operation ran";
    c.then(port_);
    QCoreApplication::sendPostedEvents(&port_);
    EXPECT_EQ(port_.showingCodeQR(), c.stays) << c.what;
  }
}

// The window's flag is shared with the receive card, whose popover shows a code it already has:
// with the connect page off screen nothing closes it.
TEST_F(LocalNetworkPortTest, TheReceiveCardsPopoverIsNotClosedForWantOfALocalCode) {
  port_.setBrowsing(false);
  QCoreApplication::sendPostedEvents(&port_);
  port_.setShowingCodeQR(true);
  QCoreApplication::sendPostedEvents(&port_);
  EXPECT_TRUE(port_.showingCodeQR());
}

TEST_F(LocalNetworkPortTest, PopoverShowsOnlyACurrentCode) {
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  port_.update([&](Values& v) { v.wirelessReceiveCode = code; });
  EXPECT_EQ(port_.popoverCode(), "");
  port_.update([&](Values& v) { v.wirelessReceiveEnabled = true; });
  EXPECT_EQ(port_.popoverCode(), code);
  port_.update([&](Values& v) { v.wirelessCodeExpired = true; });
  EXPECT_EQ(port_.popoverCode(), "");
}

TEST_F(LocalNetworkPortTest, PairWithPINClosesThePopoverAndArmsUnlessBusy) {
  port_.update([](Values& v) { v.busy = true; });
  port_.setShowingCodeQR(true);
  port_.pairWithPIN();
  EXPECT_FALSE(port_.calls.contains("armPIN"));
  port_.update([](Values& v) { v.busy = false; });
  port_.pairWithPIN();
  EXPECT_TRUE(port_.calls.contains("armPIN"));
  EXPECT_FALSE(port_.showingCodeQR());
}

TEST_F(LocalNetworkPortTest, LeavingAndLinkingResetTheEntryState) {
  port_.beginPINEntry();
  port_.setPinText("123");
  port_.submitPIN();
  port_.leavePINEntry();
  EXPECT_TRUE(port_.calls.contains("cancelPIN"));
  EXPECT_FALSE(port_.enteringPIN());
  EXPECT_TRUE(port_.pinText().isEmpty());
  EXPECT_TRUE(port_.pinMessage().isEmpty());

  port_.beginPINEntry();
  port_.setPinText("123456");
  port_.submitPIN();  // nobody nearby: a message
  port_.setShowingCodeQR(true);
  port_.update(
      [](Values& v) { v.wirelessPeerCode = QString::fromStdString(screens::testcodes::kLANCode); });
  EXPECT_TRUE(port_.linked());
  EXPECT_FALSE(port_.enteringPIN());
  EXPECT_FALSE(port_.showingCodeQR());
  EXPECT_TRUE(port_.pinText().isEmpty());
  EXPECT_TRUE(port_.pinMessage().isEmpty());
}

TEST_F(LocalNetworkPortTest, AnnouncesOnlyRealChanges) {
  QSignalSpy changes(&port_, &LocalNetworkPort::stateChanged);
  port_.update([](Values&) {});
  port_.setShowingCodeQR(false);
  EXPECT_EQ(changes.size(), 0);
  port_.update([](Values& v) { v.incoming = LocalNetworkPort::Incoming{250'000, 1'000'000}; });
  EXPECT_EQ(changes.size(), 1);
  EXPECT_DOUBLE_EQ(port_.incomingFraction(), 0.25);
}

TEST_F(LocalNetworkPortTest, CancelIncomingNeedsAReceiveCode) {
  port_.cancelIncomingFile();
  EXPECT_TRUE(port_.calls.filter("cancelIncoming").isEmpty());
  port_.update([](Values& v) { v.wirelessReceiveCode = "TD2L.x"; });
  port_.cancelIncomingFile();
  EXPECT_EQ(port_.calls.last(), "cancelIncoming:TD2L.x");
}

TEST_F(LocalNetworkPortTest, TheSendPaneChoosesAReceiverAndForgetsItWhenItGoes) {
  port_.setSendPaneShown(true);
  port_.deliverNearby({peer("Ada", true), peer("Lamp", false)});
  ASSERT_EQ(port_.receivers().size(), 2);
  EXPECT_TRUE(port_.chosenReceiverName().isEmpty());
  port_.chooseReceiver(id("Lamp"));
  EXPECT_EQ(port_.chosenReceiverName(), "Lamp");
  EXPECT_FALSE(port_.receivers()[0].toMap()["chosen"].toBool());
  EXPECT_TRUE(port_.receivers()[1].toMap()["chosen"].toBool());
  // Choosing a device that is not listed changes nothing; there is no unchoosing.
  port_.chooseReceiver(id("Nobody"));
  EXPECT_EQ(port_.chosenReceiverName(), "Lamp");
  // A chosen receiver that stops advertising stays chosen while the pane shows.
  port_.deliverNearby({peer("Ada", true)});
  EXPECT_EQ(port_.chosenReceiverName(), "Lamp");
  port_.setSendPaneShown(false);
  EXPECT_TRUE(port_.receivers().isEmpty());
  EXPECT_TRUE(port_.chosenReceiverName().isEmpty());
  port_.setSendPaneShown(true);
  EXPECT_TRUE(port_.chosenReceiverName().isEmpty());
}

TEST_F(LocalNetworkPortTest, ALocalNetworkCodeLinksAtOnceAndFallsBackToTheCheck) {
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  port_.setSendPaneShown(true);
  QCoreApplication::sendPostedEvents(&port_);
  port_.editSendCode(code);
  EXPECT_EQ(port_.calls.last(), "linkPeer:" + code);
  EXPECT_EQ(port_.receiverStatus(), "checking");
  port_.finishLink(false);
  EXPECT_EQ(port_.calls.last(), "checkPeer:" + code);
  port_.finishCheck(true);
  EXPECT_EQ(port_.receiverStatus(), "verified");
}

// Both ports read one transfer model in the application: here the window's port hands its send
// code to the local-network port, as the model's change would.
class PathsToALinkTest : public LocalNetworkPortTest {
 protected:
  PathsToALinkTest() {
    auto values = transfers_.values();
    values.localNetworkMode = true;
    values.wirelessRequiresPlan = false;
    transfers_.setValues(values);
    QObject::connect(&transfers_, &TransferPort::stateChanged, [this] {
      if (port_.sendCode() != transfers_.sendCode()) {
        port_.update([&](Values& v) { v.sendCode = transfers_.sendCode(); });
      }
    });
  }
  QStringList links() const { return port_.calls.filter(QRegularExpression("^linkPeer:")); }
  void showPane() {
    port_.setSendPaneShown(true);
    QCoreApplication::sendPostedEvents(&port_);
  }

  testing::TempDir dir_;
  QSettings settings_{QString::fromStdString((dir_ / "settings.ini").string()),
                      QSettings::IniFormat};
  PlainTransferPort transfers_;
  TindrelWindow window_{&transfers_, nullptr, &settings_, nullptr, &port_};
};

// Fault pinned: only typed edits linked; Paste, an opened link and a code already in the field
// when the disclosure opened started nothing.
TEST_F(PathsToALinkTest, EveryWayTheCodeArrivesRequestsExactlyOneLink) {
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  struct Case {
    const char* name;
    std::function<void()> arrive;
  };
  const Case cases[] = {
      {"typed edit",
       [&] {
         showPane();
         port_.editSendCode(code);
       }},
      {"Paste with the code on the clipboard",
       [&] {
         port_.update([&](Values& v) { v.clipboard = "  " + code + "\n"; });
         showPane();
         port_.pasteSendCode();
       }},
      {"Paste of its pairing link",
       [&] {
         port_.update([&](Values& v) { v.clipboard = "tindrel://pair#" + code; });
         showPane();
         port_.pasteSendCode();
       }},
      {"an opened pairing link",
       [&] {
         showPane();
         ASSERT_TRUE(window_.handleOpenedURL("tindrel://pair#" + code));
         // The link opens the disclosure, so its field shows the code.
         EXPECT_TRUE(port_.pairingLinkExpanded());
       }},
      {"the disclosure opened with the code already set",
       [&] {
         port_.update([&](Values& v) { v.sendCode = code; });
         EXPECT_TRUE(links().isEmpty());
         showPane();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.setSendPaneShown(false);
    port_.update([](Values& v) {
      v.sendCode.clear();
      v.clipboard.clear();
    });
    transfers_.setSendCode(QString());
    // The last case's link ends, so this one starts with no link in flight.
    port_.finishLink(false);
    port_.calls.clear();
    c.arrive();
    QCoreApplication::sendPostedEvents(&port_);
    EXPECT_EQ(links(), QStringList{"linkPeer:" + code});
    EXPECT_EQ(port_.receiverStatus(), "checking");
  }
}

TEST_F(PathsToALinkTest, ANewerCodeSupersedesAnOlderOne) {
  const QString first = QString::fromStdString(screens::testcodes::kLANCode);
  const QString second = QString::fromStdString(
      "TD2L.c0a80115.8124." + screens::testcodes::kPeerToken + "." + screens::testcodes::kSecret);
  showPane();
  port_.editSendCode(first);
  port_.editSendCode(QStringLiteral("TD2L."));
  port_.editSendCode(second);
  // One link at a time: the newest code waits for the first link and is linked next, alone.
  EXPECT_EQ(links(), QStringList{"linkPeer:" + first});
  port_.finishLink(false);
  EXPECT_EQ(links(), (QStringList{"linkPeer:" + first, "linkPeer:" + second}));
  EXPECT_TRUE(port_.calls.filter("checkPeer").isEmpty());
  port_.finishLink(false);
  EXPECT_EQ(port_.calls.last(), "checkPeer:" + second);
  // A code pasted while the check runs takes over: the old check's answer sets nothing.
  port_.update([&](Values& v) { v.clipboard = first; });
  port_.pasteSendCode();
  EXPECT_EQ(port_.calls.last(), "linkPeer:" + first);
  port_.finishCheck(true);
  EXPECT_EQ(port_.receiverStatus(), "checking");
}

TEST_F(PathsToALinkTest, HidingThePaneCancelsItsRunAndLinksNothingUntilShownAgain) {
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  port_.update([&](Values& v) { v.sendCode = code; });
  EXPECT_TRUE(links().isEmpty());
  showPane();
  ASSERT_EQ(links().size(), 1);
  port_.setSendPaneShown(false);
  port_.finishLink(false);
  // The run was cancelled: no check follows its failed link.
  EXPECT_TRUE(port_.calls.filter("checkPeer").isEmpty());
  port_.update([&](Values& v) { v.sendCode = code + " "; });
  EXPECT_EQ(links().size(), 1);
}

}  // namespace
}  // namespace tindrel::app
