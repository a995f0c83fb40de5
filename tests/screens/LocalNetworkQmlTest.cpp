/*
 * Loads the `LocalNetworkPage` QML component on a `PlainLocalNetworkPort` and checks both
 * directions between them. State goes in through `update` or `deliverNearby`, and the tests then
 * find items by object name and read their visibility, text, enabled state or properties. Actions
 * go the other way: a click or typed keys on the page, then a look at the port's recorded `calls`.
 * Prompts and port share one manual clock, so a PIN expires when a test advances it. Effects that
 * need the event loop, such as a popover opening or closing, browsing starting or an item being
 * deleted, are awaited with `waitUntil`.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include "app/AppTestSupport.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "screens/Codes.h"
#include "screens/ScreenHarness.h"
#include "support/ManualClock.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using screens::testing::ScreenHarness;
using Values = PlainLocalNetworkPort::Values;

// The id is built from the name in the form the port puts into its calls, so "Ada" is expected
// back as "startPINPairing:Ada|_tindrel._tcp|local.".
lan::LANDiscoveredPeer peer(const std::string& name, bool supportsPIN) {
  lan::LANDiscoveredPeer p;
  p.id = name + "|_tindrel._tcp|local.";
  p.name = name;
  p.supportsPIN = supportsPIN;
  return p;
}

// Types ASCII text into the window's focused item, key by key. Sent as events rather than through
// QTest's keyboard, which takes a widgets application for granted.
void type(QQuickWindow* window, const std::string& text) {
  // The loop goes byte by byte, so a character outside ASCII would be split into pieces that are
  // not characters.
  for (const char c : text) {
    // Qt's key codes of the ASCII characters are their upper-case codes.
    const int key = QChar(c).toUpper().unicode();
    // The event carries both a key code and the text to insert: 'a' is sent as key 65 with the
    // text "a", so its case survives without a Shift modifier. The window passes it to the item
    // with active focus, so a test must focus the field first.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(window, &release);
  }
}

// Invokes `clicked` by name instead of sending a mouse event, so neither position, visibility nor
// the enabled state is consulted. Tests that care whether a button can be pressed must check
// `isEnabled` themselves. The assertion for a null item ends this helper, not the test that called
// it.
void click(QQuickItem* item) {
  ASSERT_TRUE(item);
  QMetaObject::invokeMethod(item, "clicked");
}

// Gone once the deletions the page queued have run, as the application's event loop runs them.
bool gone(const ScreenHarness& h, const char* name) {
  // Deferred deletions are asked for by type because a plain `sendPostedEvents` call outside a
  // running event loop would leave them queued.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return !h.find(QString::fromUtf8(name));
}

// Walks the visual tree depth first, an item before its children and siblings in child order.
// Tests that index the result, such as `rows[0]` and `rows[1]`, depend on that order.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
  if (item->objectName() == name) found << item;
  for (QQuickItem* child : item->childItems()) collect(child, name, found);
}

// Every item in the page's window carrying `name`, shown or not.
QList<QQuickItem*> all(const ScreenHarness& h, const QString& name) {
  QList<QQuickItem*> found;
  collect(h.window()->contentItem(), name, found);
  return found;
}

// Each test gets its own clock, port and loaded page, so no recorded call or state carries over
// from one test to the next.
class LocalNetworkQmlTest : public ::testing::Test {
 protected:
  LocalNetworkQmlTest()
      : h_(QStringLiteral("LocalNetworkPage { port: localNetwork; Layout.fillWidth: true }"), 1000,
           760, [this](QQmlEngine& engine) {
             // The QML text above binds `port` to the name `localNetwork`, so the two spellings
             // must match. The engine does not take ownership of a context property; the fixture
             // keeps the port alive.
             engine.rootContext()->setContextProperty(QStringLiteral("localNetwork"), &port_);
           }) {}

  // `shown` holds the digits a hosting device displays and is nullopt for the entering side. The
  // prompt is built with 123456 whatever is shown. Its deadline counts from `clock_`, so real time
  // passing never expires it.
  std::shared_ptr<lan::LANPinPrompt> prompt(std::optional<std::string> shown,
                                            std::chrono::seconds left) {
    return std::make_shared<lan::LANPinPrompt>(shown, "123456", clock_.now() + left, clock_);
  }

  // The order of these members matters: the port is built on the clock and the page on the port.
  // Destruction runs in reverse, so the page is gone before the port it is bound to.
  testing::ManualClock clock_;
  PlainLocalNetworkPort port_{clock_};
  ScreenHarness h_;
};

TEST_F(LocalNetworkQmlTest, IdlePageBrowsesAndShowsTheEmptyCard) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  EXPECT_TRUE(h_.shown("macLocalNetworkPage"));
  EXPECT_TRUE(h_.shown("macConnectPage"));
  for (const char* name :
       {"macDiscoveryField", "macEnterPINButton", "macShowMyCode", "macUseCable",
        "macPairingLinkDisclosure", "macNearbyDeviceList", "macNoNearbyDevices"}) {
    EXPECT_TRUE(h_.shown(name)) << name;
  }
  EXPECT_EQ(h_.text("macShowMyCode"), "Show my code");
  // `find` is used here to require that no device row exists at all; a hidden row would fail as
  // well.
  EXPECT_FALSE(h_.find("macNearbyDevice"));
  EXPECT_FALSE(h_.shown("macPINMessage"));
  // Nothing in the test turns browsing on, so this passes only if the page does so itself.
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return port_.browsing(); }, 10s));
  EXPECT_TRUE(port_.calls.contains("startBrowse"));
}

TEST_F(LocalNetworkQmlTest, DevicesListOnceEachAndANonPINDeviceExplains) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  // Devices are delivered once the page has started the browse, because the port lists none while
  // browsing is off.
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return port_.browsing(); }, 10s));
  port_.deliverNearby({peer("Ada’s laptop", true), peer("Kitchen TV", false)});
  const auto rows = all(h_, "macNearbyDevice");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->property("deviceName").toString(), "Ada’s laptop");
  EXPECT_FALSE(h_.shown("macNoNearbyDevices"));
  // The device without PIN support is clicked first because it only brings up a message and leaves
  // the list in place, so the pointer in `rows[0]` can still be used. Clicking Ada then moves on
  // to PIN entry.
  click(rows[1]);
  EXPECT_TRUE(h_.shown("macPINMessage"));
  EXPECT_EQ(h_.text("macPINMessage"), "On Kitchen TV, choose Show my code to pair.");
  click(rows[0]);
  EXPECT_TRUE(h_.shown("macPINEntryPanel"));
  EXPECT_EQ(port_.calls.last(), "startPINPairing:Ada’s laptop|_tindrel._tcp|local.");
}

TEST_F(LocalNetworkQmlTest, ShowMyCodeWaitsForTheOperationAndThenForItsCode) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  ASSERT_TRUE(h_.waitForExposed());
  // Busy is switched on and off before the click, since a request for a code is not taken while an
  // operation runs.
  port_.update([](Values& v) { v.busy = true; });
  EXPECT_FALSE(h_.find("macShowMyCode")->isEnabled());
  port_.update([](Values& v) { v.busy = false; });
  ASSERT_TRUE(h_.find("macShowMyCode")->isEnabled());
  click(h_.find("macShowMyCode"));
  EXPECT_TRUE(port_.calls.contains("createWirelessCode"));
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return h_.shown("macCodePopover"); }, 10s));
  // The popover opens before there is a code, so at first it must show the preparing state and no
  // QR code.
  EXPECT_TRUE(h_.shown("macPreparingQR"));
  EXPECT_FALSE(h_.shown("macShowPairingQR"));
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  // Both values are needed: the port hands the popover a code only while receiving is enabled and
  // the code has not expired.
  port_.update([&](Values& v) {
    v.wirelessReceiveCode = code;
    v.wirelessReceiveEnabled = true;
  });
  EXPECT_TRUE(h_.shown("macShowPairingQR"));
  EXPECT_EQ(h_.find("macShowPairingQR")->property("code").toString(), code);
  // While an operation runs the PIN switch is off too.
  port_.update([](Values& v) { v.busy = true; });
  EXPECT_FALSE(h_.find("macPairWithPIN")->isEnabled());
  port_.update([](Values& v) { v.busy = false; });
  click(h_.find("macPairWithPIN"));
  EXPECT_TRUE(port_.calls.contains("armPIN"));
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return !h_.shown("macCodePopover"); }, 10s));
}

// Fault pinned: when the code could not be made, the popover kept "Preparing QR…" turning and
// its "Pair with a six-digit PIN" could only close it.
TEST_F(LocalNetworkQmlTest, TheCodePopoverClosesWhenItsCodeCannotBeMade) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  ASSERT_TRUE(h_.waitForExposed());
  click(h_.find("macShowMyCode"));
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return h_.shown("macCodePopover"); }, 10s));
  EXPECT_TRUE(h_.shown("macPreparingQR"));
  const QString failure =
      "Connect this device to Wi-Fi or Ethernet, then create a new pairing code.";
  // The operation ends without a code, so there is nothing left for the popover to wait for. The
  // port decides this on a later turn of the event loop, which is why the closing is awaited.
  port_.update([&](Values& v) {
    v.busy = false;
    v.noticeText = failure;
    v.noticeIsError = true;
  });
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return !h_.shown("macCodePopover"); }, 10s));
  // The port's own flag must drop too; otherwise the page would have hidden a popover that the
  // port still counts as open.
  EXPECT_FALSE(port_.showingCodeQR());
  ASSERT_TRUE(h_.shown("macTransferNoticeText"));
  EXPECT_EQ(h_.text("macTransferNoticeText"), failure);
}

// Fault pinned: the popover was set to close on Escape but never took the keyboard focus, so
// Escape did nothing.
TEST_F(LocalNetworkQmlTest, EscapeClosesTheCodePopover) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  ASSERT_TRUE(h_.waitForExposed());
  click(h_.find("macShowMyCode"));
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return h_.shown("macCodePopover"); }, 10s));
  // The key is sent to the window, which passes it to the focused item. The test focuses nothing
  // itself, so Escape works only if the popover took the focus when it opened.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(h_.window(), &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(h_.window(), &release);
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return !h_.shown("macCodePopover"); }, 10s));
}

TEST_F(LocalNetworkQmlTest, TypingThePINKeepsDigitsAndPairsWithTheOnlyPINDevice) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  ASSERT_TRUE(h_.waitForExposed());
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return port_.browsing(); }, 10s));
  port_.deliverNearby({peer("Ada", true), peer("Lamp", false)});
  click(h_.find("macEnterPINButton"));
  ASSERT_TRUE(h_.shown("macPINEntryPanel"));
  // Lamp does not support a PIN, so Ada alone gets a button.
  EXPECT_EQ(all(h_, "macPINPeerButton").size(), 1);
  EXPECT_FALSE(h_.find("macPairDevice")->isEnabled());
  QQuickItem* field = h_.find("macSixDigitPIN");
  ASSERT_TRUE(field);
  field->forceActiveFocus();
  // The letter and the space are dropped, leaving 1234567, and the seventh digit is cut, which
  // gives 123456. The port and the field are both checked so that what is displayed is also what
  // would be submitted.
  type(h_.window(), "12a3 4567");
  EXPECT_EQ(port_.pinText(), "123456");
  EXPECT_EQ(field->property("text").toString(), "123456");
  // A driver that sets the field's text is filtered the same way.
  field->setProperty("text", "9x8");
  EXPECT_EQ(port_.pinText(), "98");
  EXPECT_EQ(field->property("text").toString(), "98");
  field->setProperty("text", "123456");
  ASSERT_TRUE(h_.find("macPairDevice")->isEnabled());
  click(h_.find("macPairDevice"));
  // No device was picked in the panel; the port chose Ada as the single nearby device that
  // supports a PIN.
  EXPECT_EQ(port_.calls.last(), "startPINPairing:Ada|_tindrel._tcp|local.");

  // The pairing runs: the device buttons go and the prompt's countdown shows.
  port_.update([&](Values& v) {
    v.openingPIN = true;
    v.outgoingPrompt = prompt(std::nullopt, 60s);
  });
  // Either outcome is accepted: the buttons may already be deleted, or still exist but be hidden,
  // and `all` returns hidden items too.
  EXPECT_TRUE(all(h_, "macPINPeerButton").isEmpty() || !h_.shown("macPINPeerButton"));
  EXPECT_TRUE(h_.shown("macPINCountdown"));
  EXPECT_EQ(h_.find("macPINCountdown")->property("text").toString(), "Expires in 1:00");
  // Moving the manual clock announces nothing by itself. The port notices on its next tick, so the
  // new countdown text has to be awaited.
  clock_.advance(60s);
  EXPECT_TRUE(tindrel::testing::waitUntil(
      [&] { return h_.find("macPINCountdown")->property("text").toString() == "PIN expired"; },
      10s));
  // The field still holds six digits, so it is the expired prompt that turns the button off.
  EXPECT_FALSE(h_.find("macPairDevice")->isEnabled());

  click(h_.find("macPINBack"));
  EXPECT_TRUE(port_.calls.contains("cancelPIN"));
}

TEST_F(LocalNetworkQmlTest, HostedPINIsApprovedOnceAndWaitingCanBeCancelled) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  // Armed without a prompt means waiting for a peer; the prompt with digits added below turns the
  // same state into the hosted one.
  port_.update([](Values& v) { v.pinArmed = true; });
  EXPECT_TRUE(h_.shown("macWaitingForPeer"));
  EXPECT_FALSE(h_.shown("macNearbyDeviceList"));
  port_.update([&](Values& v) { v.hostedPrompt = prompt(std::string("480159"), 55s); });
  EXPECT_FALSE(h_.shown("macWaitingForPeer"));
  ASSERT_TRUE(h_.shown("macHostedPINPanel"));
  // The panel must show the prompt's displayed digits, 480159, and not the 123456 that the
  // fixture's helper also passes in.
  EXPECT_EQ(h_.find("macHostedPINDigits")->property("pin").toString(), "480159");
  ASSERT_TRUE(h_.find("macApproveConnection")->isEnabled());
  click(h_.find("macApproveConnection"));
  EXPECT_EQ(h_.text("macPINMessage"), "Waiting for the other device…");
  EXPECT_FALSE(h_.find("macApproveConnection")->isEnabled());

  // `pinArmed` is still true, so removing the prompt leads back to the waiting panel rather than
  // to the idle page.
  port_.update([](Values& v) { v.hostedPrompt.reset(); });
  ASSERT_TRUE(h_.shown("macWaitingForPeer"));
  click(h_.find("macCancelPINPairing"));
  EXPECT_TRUE(port_.calls.contains("cancelPIN"));
}

// Fault pinned: without avahi-daemon hosting a PIN showed "Waiting for a nearby device" for the
// whole window and entering one offered "Pair device" with nobody to pair with, saying nothing.
TEST_F(LocalNetworkQmlTest, WithoutNearbyDiscoveryHostingAndEnteringSayWhyAndOfferThePairingLink) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  const QString unavailable = QString::fromUtf8(screens::kNearbyDaemonNotRunning.data());
  port_.update([](Values& v) {
    v.nearbyAvailability = platform::dnssd::Availability::daemonNotRunning;
    v.pinArmed = true;
  });
  ASSERT_TRUE(h_.shown("macWaitingForPeer"));
  // The waiting panel itself stays, but its waiting line gives way to the reason why no device can
  // appear.
  EXPECT_FALSE(h_.shown("macWaitingForNearbyDevice"));
  ASSERT_TRUE(h_.shown("macNearbyUnavailable"));
  EXPECT_EQ(h_.text("macNearbyUnavailableText"), unavailable);
  click(h_.find("macUsePairingLink"));
  EXPECT_TRUE(port_.calls.contains("cancelPIN"));
  // The click is recorded as a cancel request; the test then ends the hosting itself so that the
  // connect page with its opened disclosure comes back.
  port_.update([](Values& v) { v.pinArmed = false; });
  ASSERT_TRUE(h_.shown("macPairingLinkDisclosure"));
  EXPECT_TRUE(h_.shown("macSendPairingCode"));
  EXPECT_EQ(h_.text("macNoNearbyDevices"), unavailable);
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return gone(h_, "macNearbyUnavailable"); }, 10s));

  click(h_.find("macEnterPINButton"));
  ASSERT_TRUE(h_.shown("macPINEntryPanel"));
  ASSERT_TRUE(h_.shown("macNearbyUnavailable"));
  EXPECT_EQ(h_.text("macNearbyUnavailableText"), unavailable);
  EXPECT_TRUE(h_.shown("macUsePairingLink"));
  // Six digits would normally enable pairing, so the disabled button below is due to the missing
  // discovery alone.
  port_.setPinText("123456");
  EXPECT_FALSE(h_.find("macPairDevice")->isEnabled());

  // The daemon came: the entry panel offers pairing as it always does.
  port_.update([](Values& v) { v.nearbyAvailability = platform::dnssd::Availability::available; });
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return gone(h_, "macNearbyUnavailable"); }, 10s));
  // The digits entered before the daemon came are still there, so the button turns on without any
  // retyping.
  EXPECT_TRUE(h_.find("macPairDevice")->isEnabled());
}

TEST_F(LocalNetworkQmlTest, ConnectedPanelReplacesTheConnectPageUntilTheLinkEnds) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  // PIN entry is opened first to prove that a new link also clears an entry in progress.
  port_.beginPINEntry();
  port_.update([](Values& v) {
    v.wirelessPeerCode = QString::fromStdString(screens::testcodes::kLANCode);
    v.wirelessReceiveCode = "TD2L.own";
  });
  ASSERT_TRUE(h_.shown("macConnectedPanel"));
  // The connect page's items go with it, so no stale control answers to its name.
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return gone(h_, "macConnectPage"); }, 10s));
  EXPECT_FALSE(h_.find("macPINEntryPanel"));
  // The browse belongs to the connect page, so it has to stop when that page is replaced.
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return !port_.browsing(); }, 10s));
  EXPECT_TRUE(h_.shown("macVerifiedReceiver"));
  // No files are selected yet, and being linked is not enough to enable sending.
  EXPECT_FALSE(h_.find("macSendFiles")->isEnabled());
  EXPECT_FALSE(h_.shown("macIncomingFile"));

  port_.update([](Values& v) {
    v.selectedFiles = {"/tmp/a.txt"};
    v.incoming = LocalNetworkPort::Incoming{250'000, 1'000'000};
    v.restoredFiles = {"/tmp/received.txt"};
  });
  EXPECT_TRUE(h_.find("macSendFiles")->isEnabled());
  ASSERT_TRUE(h_.shown("macIncomingFile"));
  // 250,000 of 1,000,000 bytes gives a fraction of 0.25.
  EXPECT_DOUBLE_EQ(h_.find("macIncomingFile")->property("fraction").toDouble(), 0.25);
  EXPECT_EQ(h_.find("macReceivedFile")->property("path").toString(), "/tmp/received.txt");
  click(h_.find("macSendFiles"));
  click(h_.find("macCancelIncoming"));
  // The port records the disconnect request but keeps the peer code, so the connected panel stays
  // until the test clears that code further down.
  click(h_.find("macDisconnect"));
  EXPECT_TRUE(port_.calls.contains("sendFiles"));
  EXPECT_TRUE(port_.calls.contains("cancelIncoming:TD2L.own"));
  EXPECT_TRUE(port_.calls.contains("disconnect"));
  port_.update([](Values& v) { v.busy = true; });
  EXPECT_FALSE(h_.find("macSendFiles")->isEnabled());
  EXPECT_FALSE(h_.find("macChooseFiles")->isEnabled());
  // A running operation blocks choosing and sending files, but the user must still be able to end
  // the link.
  EXPECT_TRUE(h_.find("macDisconnect")->isEnabled());

  port_.update([](Values& v) { v.wirelessPeerCode.clear(); });
  EXPECT_TRUE(h_.shown("macConnectPage"));
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return gone(h_, "macConnectedPanel"); }, 10s));
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return port_.browsing(); }, 10s));
}

// A history of thousands of received files makes rows only for what shows, and a change of the
// port's state that leaves the list alone keeps the rows it has.
TEST_F(LocalNetworkQmlTest, ALongReceivedHistoryMakesRowsOnlyForWhatShows) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  QStringList received;
  for (int i = 0; i < 5000; ++i) received << QStringLiteral("/tmp/received %1.txt").arg(i);
  port_.update([&](Values& v) {
    v.wirelessPeerCode = QString::fromStdString(screens::testcodes::kLANCode);
    v.wirelessReceiveCode = "TD2L.own";
    v.restoredFiles = received;
  });
  ASSERT_TRUE(h_.shown("macReceivedFiles"));
  const QList<QQuickItem*> rows = all(h_, QStringLiteral("macReceivedFile"));
  ASSERT_FALSE(rows.isEmpty());
  // The bound is loose on purpose: how many rows fit depends on the layout, but a row for each of
  // the 5000 entries would far exceed it.
  EXPECT_LT(rows.size(), 50);
  EXPECT_TRUE(received.contains(rows.first()->property("path").toString()));
  // A `QPointer` turns null when its item is destroyed, so it can tell a kept row from a new one
  // showing the same path.
  const QPointer<QQuickItem> kept(rows.first());
  port_.update([](Values& v) { v.busy = true; });
  // Without running the queued deletions, a replaced row would still be alive here and the check
  // below would pass wrongly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(kept);
}

TEST_F(LocalNetworkQmlTest, AFailedCheckOffersTheRetryUntilItSucceeds) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  EXPECT_FALSE(h_.shown("macCheckForFiles"));
  // Failed and busy together: the retry is visible but cannot be pressed until the operation ends.
  port_.update([](Values& v) {
    v.restoreFailed = true;
    v.busy = true;
  });
  ASSERT_TRUE(h_.shown("macCheckForFiles"));
  EXPECT_FALSE(h_.find("macCheckForFiles")->isEnabled());
  port_.update([](Values& v) { v.busy = false; });
  click(h_.find("macCheckForFiles"));
  EXPECT_TRUE(port_.calls.contains("checkForFiles"));
  port_.update([](Values& v) { v.restoreFailed = false; });
  EXPECT_FALSE(h_.shown("macCheckForFiles"));
}

TEST_F(LocalNetworkQmlTest, PairingLinkDisclosureHoldsTheSendPane) {
  ASSERT_TRUE(h_.window()) << h_.error().toStdString();
  // The pane is not merely hidden; it does not exist until the disclosure is opened.
  EXPECT_FALSE(h_.find("macSendPane"));
  QQuickItem* disclosure = h_.find("macPairingLinkDisclosure");
  ASSERT_TRUE(disclosure);
  click(disclosure);
  ASSERT_TRUE(h_.shown("macSendPane"));
  ASSERT_TRUE(h_.waitForExposed());
  h_.find("macSendPairingCode")->forceActiveFocus();
  type(h_.window(), screens::testcodes::kLANCode);
  // A typed local-network code links the two devices at once, once it is whole.
  EXPECT_EQ(port_.sendCode().toStdString(), screens::testcodes::kLANCode);
  // The code arrives one key at a time, so the field passes through many partial codes. Comparing
  // the whole filtered list fails if one of those started a link or if the full code started two.
  EXPECT_EQ(port_.calls.filter("linkPeer"),
            QStringList{"linkPeer:" + QString::fromStdString(screens::testcodes::kLANCode)});
  // The test never finishes the link, so the status stays at checking.
  EXPECT_EQ(port_.receiverStatus(), "checking");
}

}  // namespace
}  // namespace tindrel::app
