#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <memory>
#include <optional>

#include "app/AppTestSupport.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

const QString kCable = QStringLiteral("TD1C.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

class TindrelWindowTest : public ::testing::Test {
 protected:
  TindrelWindowTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat) {}

  void setNotice(const QString& text) {
    auto values = port_.values();
    values.hasNotice = true;
    values.noticeText = text;
    port_.setValues(values);
  }

  testing::TempDir dir_;
  QSettings settings_;
  PlainTransferPort port_;
};

TEST_F(TindrelWindowTest, StartsOnHomeWithWirelessSend) {
  TindrelWindow window(&port_, nullptr, &settings_);
  EXPECT_EQ(window.pageRawValue(), "Home");
  EXPECT_EQ(window.method(), "Wireless");
  EXPECT_EQ(window.direction(), "Send");
  EXPECT_EQ(window.headerTitle(), "Home");
  EXPECT_FALSE(window.showsBackButton());
  EXPECT_FALSE(window.sawWelcome());
  EXPECT_FALSE(window.planShowsPlan());
}

TEST_F(TindrelWindowTest, APairingLinkShowsTheTransferPageWithTheCode) {
  TindrelWindow window(&port_, nullptr, &settings_);
  setNotice("Files sent.");
  EXPECT_TRUE(window.handleOpenedURL("tindrel://pair#" + kCable));
  EXPECT_EQ(window.pageRawValue(), "Transfer");
  EXPECT_EQ(window.method(), "Cable");
  EXPECT_EQ(window.direction(), "Send");
  EXPECT_EQ(port_.sendCode(), kCable);
  EXPECT_FALSE(port_.hasNotice());
}

TEST_F(TindrelWindowTest, LinksAreIgnoredWhileBusyOrWhileATransferShows) {
  TindrelWindow window(&port_, nullptr, &settings_);
  for (const auto& [busy, active] : {std::pair{true, false}, std::pair{false, true}}) {
    auto values = port_.values();
    values.busy = busy;
    values.activeTransfer = active;
    values.activeTransferId = active ? "A1" : "";
    port_.setValues(values);
    EXPECT_FALSE(window.handleOpenedURL("tindrel://pair#" + kCable));
    EXPECT_EQ(window.pageRawValue(), "Home");
    EXPECT_TRUE(port_.sendCode().isEmpty());
  }
}

TEST_F(TindrelWindowTest, SidebarRowsKeepTheNoticeButShowTransferClearsIt) {
  TindrelWindow window(&port_, nullptr, &settings_);
  setNotice("Transfer stopped.");
  window.setPage("Activity");
  EXPECT_TRUE(port_.hasNotice());
  EXPECT_EQ(window.headerTitle(), "Activity");
  window.showTransfer("Cable", "Receive");
  EXPECT_FALSE(port_.hasNotice());
  EXPECT_EQ(window.routedView(), "transferSetup");
  EXPECT_EQ(window.headerTitle(), "Connect");
}

TEST_F(TindrelWindowTest, AnActiveTransferCoversThePageAndDisablesTheSidebar) {
  TindrelWindow window(&port_, nullptr, &settings_);
  window.setPage("Settings");
  auto values = port_.values();
  values.activeTransfer = true;
  values.activeTransferId = "6F1C2D1E-0000-4000-8000-000000000001";
  values.busy = true;
  port_.setValues(values);
  EXPECT_EQ(window.routedView(), "activeTransfer");
  EXPECT_EQ(window.pageIdentity(), values.activeTransferId);
  EXPECT_EQ(window.headerTitle(), "Transfer");
  EXPECT_FALSE(window.showsBackButton());
  EXPECT_FALSE(window.sidebarEnabled());
  EXPECT_FALSE(window.cableSetupEnabled());
  // The page keeps its value underneath.
  EXPECT_EQ(window.pageRawValue(), "Settings");
}

TEST_F(TindrelWindowTest, ABusyModelDisablesOnlyCableSetup) {
  TindrelWindow window(&port_, nullptr, &settings_);
  auto values = port_.values();
  values.busy = true;
  port_.setValues(values);
  EXPECT_TRUE(window.sidebarEnabled());
  EXPECT_FALSE(window.cableSetupEnabled());
}

TEST_F(TindrelWindowTest, ALinkedPeerEndsThePINEntry) {
  TindrelWindow window(&port_, nullptr, &settings_);
  window.showTransfer("Wireless", "Send");
  window.setEnteringPIN(true);
  window.setPinText("1234");
  window.setPinMessage("Check the PIN.");
  EXPECT_EQ(window.headerTitle(), "Enter PIN");
  auto values = port_.values();
  values.wirelessPeerCode = "TD2L.peer";
  port_.setValues(values);
  EXPECT_FALSE(window.enteringPIN());
  EXPECT_TRUE(window.pinText().isEmpty());
  EXPECT_TRUE(window.pinMessage().isEmpty());
  EXPECT_EQ(window.headerTitle(), "Connected");
  // A peer going away leaves the entry state alone.
  window.setEnteringPIN(true);
  values.wirelessPeerCode.clear();
  port_.setValues(values);
  EXPECT_TRUE(window.enteringPIN());
}

TEST_F(TindrelWindowTest, TheWelcomeIsFinishedForGood) {
  {
    TindrelWindow window(&port_, nullptr, &settings_);
    QSignalSpy spy(&window, &TindrelWindow::sawWelcomeChanged);
    window.finishWelcome();
    window.finishWelcome();
    EXPECT_TRUE(window.sawWelcome());
    EXPECT_EQ(spy.count(), 1);
  }
  QSettings reread(settings_.fileName(), QSettings::IniFormat);
  EXPECT_TRUE(reread.value(TindrelWindow::kWelcomeKey).toBool());
  TindrelWindow next(&port_, nullptr, &reread);
  EXPECT_TRUE(next.sawWelcome());
}

TEST_F(TindrelWindowTest, ChangesAreAnnouncedOnlyWhenSomethingChanged) {
  TindrelWindow window(&port_, nullptr, &settings_);
  QSignalSpy page(&window, &TindrelWindow::pageChanged);
  QSignalSpy state(&port_, &TransferPort::stateChanged);
  window.setPage("Home");
  port_.setValues(port_.values());
  EXPECT_EQ(page.count(), 0);
  EXPECT_EQ(state.count(), 0);
  window.setPage("Nowhere");
  EXPECT_EQ(window.pageRawValue(), "Home");
}

}  // namespace
}  // namespace tindrel::app

namespace tindrel::app {
namespace {

// A local-network code of the test lab's form, and a second one with another address.
const QString kLAN = QStringLiteral(
    "TD2L.c0a80114.8123.__________________________________________8."
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
const QString kOtherLAN = QStringLiteral(
    "TD2L.c0a80115.8123.__________________________________________8."
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// The send pane's receiver check as the window runs it against the port's link and check calls.
// The port's answers reach the window on later turns of the event loop, in the order given, so a
// test waits for the call that follows an answer, never for time.
class ReceiverCheckWiringTest : public ::testing::Test {
 protected:
  ReceiverCheckWiringTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat),
        window_(&port_, nullptr, &settings_) {}

  void type(const QString& code) { port_.setSendCode(code); }
  // Answers the oldest call, which must be `expected`.
  void answer(const QString& expected, bool succeeded) {
    ASSERT_FALSE(port_.peerCalls().isEmpty()) << expected.toStdString();
    ASSERT_EQ(port_.peerCalls().first(), expected);
    port_.answerPeerCall(0, succeeded);
  }
  bool waitForCall(const QString& call) {
    return tindrel::testing::waitUntil([&] { return port_.peerCalls().contains(call); });
  }
  bool waitForStatus(const QString& status) {
    return tindrel::testing::waitUntil([&] { return window_.pairingStatus() == status; });
  }

  tindrel::testing::TempDir dir_;
  QSettings settings_;
  PlainTransferPort port_;
  TindrelWindow window_;
};

TEST_F(ReceiverCheckWiringTest, ChecksOnlyWhileTheStatusShows) {
  type(kLAN);
  EXPECT_TRUE(port_.peerCalls().isEmpty());
  EXPECT_EQ(window_.pairingStatus(), "");
  window_.setReceiverCheckShown(true);
  EXPECT_EQ(port_.peerCalls(), QStringList{"link " + kLAN});
  EXPECT_EQ(window_.pairingStatus(), "checking");
  answer("link " + kLAN, true);
  EXPECT_TRUE(waitForStatus(""));
}

TEST_F(ReceiverCheckWiringTest, OutcomesOfLinkAndCheck) {
  struct Case {
    const char* name;
    bool linked;
    std::optional<bool> holdsToken;  // none: no check is made
    const char* status;
  };
  const Case cases[] = {
      {"linked: no status", true, std::nullopt, ""},
      {"link fails, check holds: verified", false, true, "verified"},
      {"both fail: unverified", false, false, "unverified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.setReceiverCheckShown(false);
    type(QString());
    window_.setReceiverCheckShown(true);
    // Surrounding spaces count as the same code.
    type("  " + kLAN + "\n");
    answer("link " + kLAN, c.linked);
    if (c.holdsToken) {
      ASSERT_TRUE(waitForCall("check " + kLAN));
      answer("check " + kLAN, *c.holdsToken);
    }
    EXPECT_TRUE(waitForStatus(c.status)) << window_.pairingStatus().toStdString();
    EXPECT_TRUE(port_.peerCalls().isEmpty());
  }
}

// Fault pinned: a check that ended after the code was edited set the status of the old code.
TEST_F(ReceiverCheckWiringTest, ACodeEditedDuringTheCheckKeepsItsOwnStatus) {
  window_.setReceiverCheckShown(true);
  type(kLAN);
  answer("link " + kLAN, false);
  ASSERT_TRUE(waitForCall("check " + kLAN));
  type(kLAN + " ");  // edited: a new run, which links at once since no link is in flight
  ASSERT_EQ(port_.peerCalls(), (QStringList{"check " + kLAN, "link " + kLAN}));
  answer("check " + kLAN, true);
  answer("link " + kLAN, false);
  // The new run's check comes after the old check's answer was taken.
  ASSERT_TRUE(waitForCall("check " + kLAN));
  EXPECT_EQ(window_.pairingStatus(), "checking");
  answer("check " + kLAN, false);
  EXPECT_TRUE(waitForStatus("unverified"));
}

TEST_F(ReceiverCheckWiringTest, AtMostOneLinkIsInFlightAndOnlyTheNewestCodeWaits) {
  window_.setReceiverCheckShown(true);
  type(kLAN);
  type(kOtherLAN);
  type(kLAN + " ");
  EXPECT_EQ(port_.peerCalls(), QStringList{"link " + kLAN});
  answer("link " + kLAN, false);
  // The first run is gone; the newest code is linked next, alone, and never checked before.
  ASSERT_TRUE(waitForCall("link " + kLAN));
  EXPECT_EQ(port_.peerCalls(), QStringList{"link " + kLAN});
  answer("link " + kLAN, true);
  EXPECT_TRUE(waitForStatus(""));
}

// Fault pinned: hiding the status forgot the running check without stopping it, so it held a
// worker until its own limits.
TEST_F(ReceiverCheckWiringTest, HidingTheStatusStopsTheRunningCheckButLetsALinkEnd) {
  window_.setReceiverCheckShown(true);
  type(kLAN);
  answer("link " + kLAN, false);
  ASSERT_TRUE(waitForCall("check " + kLAN));
  window_.setReceiverCheckShown(false);
  EXPECT_EQ(port_.peerCheckStops(), 1);
  EXPECT_TRUE(port_.peerCalls().isEmpty()) << "the check still runs";
  EXPECT_EQ(window_.pairingStatus(), "checking") << "the status stays until the next run";

  // Shown again: a new run links; hiding it now stops no link.
  window_.setReceiverCheckShown(true);
  ASSERT_EQ(port_.peerCalls(), QStringList{"link " + kLAN});
  window_.setReceiverCheckShown(false);
  EXPECT_EQ(port_.peerCalls(), QStringList{"link " + kLAN});
  answer("link " + kLAN, false);
}

TEST_F(ReceiverCheckWiringTest, CodesOfOtherKindsShowNoStatusAndCallNothing) {
  window_.setReceiverCheckShown(true);
  for (const QString& code : {kCable, QStringLiteral("TD2L."), QStringLiteral("hello")}) {
    type(code);
    EXPECT_EQ(window_.pairingStatus(), "") << code.toStdString();
  }
  EXPECT_TRUE(port_.peerCalls().isEmpty());
}

// Fault pinned: an answer that came after its window was closed reached the freed window.
TEST_F(ReceiverCheckWiringTest, AnAnswerAfterItsWindowWentChangesNothing) {
  auto gone = std::make_unique<TindrelWindow>(&port_, nullptr, &settings_);
  gone->setReceiverCheckShown(true);
  type(kLAN);
  // The fixture's window runs a check of its own once it shows.
  window_.setReceiverCheckShown(true);
  ASSERT_EQ(port_.peerCalls(), (QStringList{"link " + kLAN, "link " + kLAN}));
  gone.reset();
  answer("link " + kLAN, false);
  answer("link " + kLAN, false);
  // The fixture window's check follows the gone window's answer.
  ASSERT_TRUE(waitForCall("check " + kLAN));
  answer("check " + kLAN, true);
  EXPECT_TRUE(waitForStatus("verified"));
}

}  // namespace
}  // namespace tindrel::app
