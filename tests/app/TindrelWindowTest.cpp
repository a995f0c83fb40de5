#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

#include "app/PlainTransferPort.h"
#include "app/TindrelWindow.h"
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
