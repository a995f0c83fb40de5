#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/AppTestSupport.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "screens/Codes.h"
#include "support/ManualClock.h"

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

TEST_F(LocalNetworkPortTest, ALocalNetworkCodeLinksAtOnceAndFallsBackToTheCheck) {
  port_.editSendCode(QString::fromStdString(screens::testcodes::kLANCode));
  EXPECT_EQ(port_.calls.last(), "linkPeer");
  EXPECT_EQ(port_.receiverStatus(), "checking");
  port_.finishLink(false);
  EXPECT_EQ(port_.calls.last(), "checkPeer");
  port_.finishCheck(true);
  EXPECT_EQ(port_.receiverStatus(), "verified");
}

}  // namespace
}  // namespace tindrel::app
