// The transfer screens in the real window, on plain ports, clicked with the mouse as a user would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>

#include "app/AppTestSupport.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "screens/Codes.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using tindrel::testing::waitUntil;

lan::LANDiscoveredPeer peer(const std::string& name) {
  lan::LANDiscoveredPeer p;
  p.id = name + "|_tindrel._tcp|local.";
  p.name = name;
  p.supportsPIN = true;
  return p;
}

class TransferWindowQmlTest : public ::testing::Test {
 protected:
  TransferWindowQmlTest() {
    ThumbnailService::setShared(&thumbnails_);
    settings_.setValue(TindrelWindow::kWelcomeKey, true);
  }
  ~TransferWindowQmlTest() override {
    host_.reset();
    ThumbnailService::setShared(nullptr);
  }

  // The window at the given size on the Transfer page, with the transfer model's values.
  void open(const PlainTransferPort::Values& values, QSize size = QSize(1280, 800)) {
    transfers_.setValues(values);
    host_ = std::make_unique<WindowHost>(&transfers_, nullptr, &settings_, &thumbnails_);
    host_->setLocalNetwork(&local_);
    host_->show();
    ASSERT_TRUE(host_->window());
    host_->window()->resize(size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_->window()));
    host_->presenter()->setReducedMotion(true);
  }

  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  // Shown items only, popups included.
  QQuickItem* find(const char* name) const {
    QQuickItem* found = findIn(host_->window()->contentItem(), QString::fromUtf8(name));
    if (!found) {
      for (auto* item : host_->window()->findChildren<QQuickItem*>(QString::fromUtf8(name))) {
        if (item->isVisible()) return item;
      }
    }
    return found && found->isVisible() ? found : nullptr;
  }
  bool shown(const char* name) const { return find(name) != nullptr; }
  QList<QQuickItem*> all(const char* name) const {
    QList<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == QString::fromUtf8(name) && item->isVisible()) found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(host_->window()->contentItem());
    return found;
  }
  // A mouse click in the middle of the item, which must be inside the window.
  void click(QQuickItem* item) const {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    ASSERT_TRUE(QRectF(QPointF(0, 0), host_->window()->size()).contains(centre));
    QTest::mouseClick(host_->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  QQuickItem* pageArea() const { return find("macPageArea"); }

  PlainTransferPort::Values localNetworkMode() const {
    PlainTransferPort::Values values;
    values.localNetworkMode = true;
    values.wirelessRequiresPlan = false;
    return values;
  }

  tindrel::testing::TempDir dir_;
  QSettings settings_{QString::fromStdString((dir_ / "settings.ini").string()),
                      QSettings::IniFormat};
  ThumbnailService thumbnails_;
  PlainTransferPort transfers_;
  PlainLocalNetworkPort local_;
  std::unique_ptr<WindowHost> host_;
};

TEST_F(TransferWindowQmlTest, ChoosingANearbyReceiverShowsTheCheckmarkAndTheHint) {
  open(localNetworkMode());
  host_->presenter()->showTransfer("Wireless", "Send");
  ASSERT_TRUE(waitUntil([&] { return shown("macPairingLinkDisclosure"); }));
  click(find("macPairingLinkDisclosure"));
  ASSERT_TRUE(waitUntil([&] { return local_.sendPaneShown(); }));
  local_.deliverNearby({peer("Ada’s laptop"), peer("Kitchen desktop")});
  ASSERT_TRUE(waitUntil([&] { return all("macNearbyReceiver").size() == 2; }));
  EXPECT_FALSE(shown("macChosenReceiverHint"));

  click(all("macNearbyReceiver").at(1));
  ASSERT_TRUE(waitUntil([&] { return shown("macChosenReceiverHint"); }));
  EXPECT_EQ(find("macChosenReceiverHint")->property("text").toString(),
            "Copy the pairing code shown by Kitchen desktop.");
  const auto labels = all("macNearbyReceiverLabel");
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->property("icon").toString(), "wifi_tethering");
  EXPECT_EQ(labels[1]->property("icon").toString(), "check_circle");

  // Collapsing the disclosure forgets the list and the choice.
  click(find("macPairingLinkDisclosure"));
  ASSERT_TRUE(waitUntil([&] { return !local_.sendPaneShown(); }));
  EXPECT_TRUE(local_.chosenReceiverName().isEmpty());
  click(find("macPairingLinkDisclosure"));
  ASSERT_TRUE(waitUntil([&] { return shown("macSendPane"); }));
  EXPECT_FALSE(shown("macChosenReceiverHint"));
}

// Fault pinned: a press outside the open popover closed it, and the click that followed on the
// button opened it again, so the button could never close it.
TEST_F(TransferWindowQmlTest, ShowQRCodeTwiceLeavesThePopoverClosed) {
  PlainTransferPort::Values relay;
  relay.localNetworkMode = false;
  relay.wirelessRequiresPlan = false;
  relay.wirelessReceiveCode = QString::fromStdString(screens::testcodes::kRelayCode);
  open(relay);
  host_->presenter()->showTransfer("Wireless", "Receive");
  ASSERT_TRUE(waitUntil([&] { return shown("macShowPairingQR"); }));
  QQuickItem* button = find("macShowPairingQR");
  click(button);
  ASSERT_TRUE(waitUntil([&] { return shown("macPairingQRImage"); }));
  EXPECT_TRUE(host_->presenter()->showingCodeQR());
  EXPECT_EQ(find("macPairingQRHeading")->property("text").toString(), "Pairing QR code");

  click(button);
  EXPECT_TRUE(waitUntil([&] { return !shown("macPairingQRImage"); }));
  EXPECT_FALSE(host_->presenter()->showingCodeQR());
  // Closed for good, not reopened on a later turn.
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown("macPairingQRPopup"));
}

// Where an open popover lies in the window, given as the Popup it is.
QRectF popoverBox(QObject* popover) {
  auto* button = qobject_cast<QQuickItem*>(popover->parent());
  if (!button) return {};
  return QRectF(
      button->mapToScene(QPointF(popover->property("x").toReal(), popover->property("y").toReal())),
      QSizeF(popover->property("width").toReal(), popover->property("height").toReal()));
}

QRectF sceneBox(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Fault pinned: at 760x560 the receive card's QR popover, placed below its button and then pushed
// up into the short window, lay over its own button: the button's next click reached the popover
// rather than the button, and the popover was placed for a height its caption had not yet taken.
TEST_F(TransferWindowQmlTest, AtTheSmallestWindowTheQRPopoverOpensBesideItsButtonInsideTheWindow) {
  PlainTransferPort::Values values = localNetworkMode();
  open(values, QSize(760, 560));
  host_->presenter()->showTransfer("Cable", "Receive");
  ASSERT_TRUE(waitUntil([&] { return shown("macCreatePairingCode"); }));
  // A code was just created.
  values.cableReceiveCode = QStringLiteral("TD1C.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  transfers_.setValues(values);
  ASSERT_TRUE(waitUntil([&] { return shown("macShowPairingQR"); }));
  QQuickItem* button = find("macShowPairingQR");
  click(button);
  ASSERT_TRUE(waitUntil([&] { return shown("macPairingQRImage"); }));
  QObject* popover = host_->window()->findChild<QObject*>(QStringLiteral("macPairingQRPopup"));
  ASSERT_TRUE(popover);
  const QRectF window(QPointF(0, 0), host_->window()->size());
  // Its final size: the caption wraps once the popover has laid out.
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return window.contains(popoverBox(popover)) &&
           !popoverBox(popover).intersects(sceneBox(button));
  })) << "popover at "
      << popoverBox(popover).y() << "+" << popoverBox(popover).height();

  // The button's second click reaches it, and closes the popover.
  click(button);
  EXPECT_TRUE(waitUntil([&] { return !shown("macPairingQRImage"); }));
  EXPECT_FALSE(host_->presenter()->showingCodeQR());

  // Opened on the large window and kept open while it shrinks, it follows the window.
  host_->window()->resize(1280, 800);
  ASSERT_TRUE(waitUntil([&] { return host_->window()->width() == 1280; }));
  click(button);
  ASSERT_TRUE(waitUntil([&] { return shown("macPairingQRImage"); }));
  host_->window()->resize(760, 560);
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return host_->window()->height() == 560 && window.contains(popoverBox(popover)) &&
           !popoverBox(popover).intersects(sceneBox(button));
  }));
}

// Fault pinned: the connect page going away with its popover open (a link opened, the tray) left
// the window's flag set; the receive card's popover then opened by itself once a code was made,
// or its button's first click only cleared the flag.
TEST_F(TransferWindowQmlTest, APopoverLeftOpenOnAnotherPageDoesNotFollowToTheReceiveCard) {
  PlainTransferPort::Values values = localNetworkMode();
  open(values, QSize(760, 560));
  local_.update([](PlainLocalNetworkPort::Values& v) {
    v.wirelessReceiveCode = QString::fromStdString(screens::testcodes::kLANCode);
    v.wirelessReceiveEnabled = true;
  });
  host_->presenter()->showTransfer("Wireless", "Send");
  ASSERT_TRUE(waitUntil([&] { return shown("macShowMyCode"); }));
  click(find("macShowMyCode"));
  ASSERT_TRUE(waitUntil([&] { return shown("macCodePopover"); }));
  // Away without a press in the window.
  host_->presenter()->showTransfer("Cable", "Receive");
  ASSERT_TRUE(waitUntil([&] { return shown("macCreatePairingCode"); }));
  EXPECT_FALSE(host_->presenter()->showingCodeQR());
  // The connect page goes, with its popover, as the application's event loop deletes it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  values.cableReceiveCode = QStringLiteral("TD1C.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  transfers_.setValues(values);
  ASSERT_TRUE(waitUntil([&] { return shown("macShowPairingQR"); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown("macPairingQRImage")) << "the popover opened by itself";
  click(find("macShowPairingQR"));
  EXPECT_TRUE(waitUntil([&] { return shown("macPairingQRImage"); }))
      << "the first click opened nothing";
}

TEST_F(TransferWindowQmlTest, TheConnectPagesPopoverIsThePairingQRView) {
  open(localNetworkMode());
  local_.update([](PlainLocalNetworkPort::Values& v) {
    v.wirelessReceiveCode = QString::fromStdString(screens::testcodes::kLANCode);
    v.wirelessReceiveEnabled = true;
  });
  host_->presenter()->showTransfer("Wireless", "Send");
  ASSERT_TRUE(waitUntil([&] { return shown("macShowMyCode"); }));
  click(find("macShowMyCode"));
  ASSERT_TRUE(waitUntil([&] { return shown("macCodePopover"); }));
  EXPECT_TRUE(host_->presenter()->showingCodeQR());
  ASSERT_TRUE(shown("macPairingQRHeading"));
  EXPECT_EQ(find("macPairingQRHeading")->property("text").toString(), "Pairing QR code");
  ASSERT_TRUE(shown("macPairingQRCaption"));
  EXPECT_EQ(find("macPairingQRCaption")->property("text").toString(),
            "Scan with Tindrel or your phone’s camera. The link also shows how to install "
            "Tindrel.");
  EXPECT_TRUE(shown("macPairingQRImage"));
  EXPECT_FALSE(shown("macPairingQRFallback"));
}

// Where the connect page's open popover lies in the window, and its "Show my code" button.
struct CodePopoverPlace {
  QRectF popover;
  QSizeF wanted;  // the popover's own size, which the window's edges may have cut
  QRectF button;
  QRectF window;

  // Whole, inside the window, level with its button on one side of it: neither over the button,
  // which must still take the click that closes it, nor left where the button was before.
  bool wholeBesideItsButton() const {
    const bool whole =
        popover.width() >= wanted.width() - 1 && popover.height() >= wanted.height() - 1;
    const bool aside = popover.right() <= button.left() || popover.left() >= button.right();
    const bool level = popover.top() < button.bottom() && popover.bottom() > button.top();
    return whole && window.contains(popover) && aside && level;
  }
};

std::ostream& operator<<(std::ostream& out, const CodePopoverPlace& place) {
  const auto box = [&](const QRectF& r) {
    out << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
  };
  out << "popover ";
  box(place.popover);
  out << " of " << place.wanted.width() << 'x' << place.wanted.height() << ", button ";
  box(place.button);
  out << ", window ";
  box(place.window);
  return out;
}

class TransferWindowCodePopoverTest : public TransferWindowQmlTest {
 protected:
  CodePopoverPlace place() const {
    CodePopoverPlace at;
    at.window = QRectF(QPointF(0, 0), host_->window()->size());
    // The popup's own item, in the window's overlay, holds its content.
    if (QQuickItem* content = find("macCodePopover")) {
      const QQuickItem* popup = content->parentItem();
      at.popover = sceneBox(popup);
      at.wanted = QSizeF(popup->implicitWidth(), popup->implicitHeight());
    }
    if (QQuickItem* button = find("macShowMyCode")) at.button = sceneBox(button);
    return at;
  }
  // Once the layouts and the popover have followed the last change.
  bool settlesWholeBesideItsButton() {
    // At the same place over two frames: not on its way through.
    QRectF last;
    return waitUntil([&] {
      QCoreApplication::processEvents();
      // Layouts and popups take their places as a frame is prepared.
      host_->window()->grabWindow();
      const CodePopoverPlace now = place();
      const bool still = now.popover == last;
      last = now.popover;
      return shown("macCodePopover") && now.wholeBesideItsButton() && still;
    });
  }
};

// Fault pinned: the popover was placed only as it opened. Left open while the window shrank, it
// hung past the smaller window's edges, which cut it; opened in the small window, where only its
// button's leading side had room, it stayed there in the large window, over the buttons beside.
TEST_F(TransferWindowCodePopoverTest, OpenWhileTheWindowChangesSizeItLiesWhereItWouldOpen) {
  open(localNetworkMode(), QSize(1280, 800));
  local_.update([](PlainLocalNetworkPort::Values& v) {
    v.wirelessReceiveCode = QString::fromStdString(screens::testcodes::kLANCode);
    v.wirelessReceiveEnabled = true;
  });
  host_->presenter()->showTransfer("Wireless", "Send");
  ASSERT_TRUE(waitUntil([&] { return shown("macShowMyCode"); }));
  click(find("macShowMyCode"));
  ASSERT_TRUE(waitUntil([&] { return shown("macPairingQRImage"); }));
  ASSERT_TRUE(settlesWholeBesideItsButton()) << place();

  // A wide window moves the page, and the button, to the middle.
  for (const QSize size : {QSize(760, 560), QSize(1280, 800), QSize(1680, 1050)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    host_->window()->resize(size);
    ASSERT_TRUE(waitUntil([&] { return host_->window()->size() == size; }));
    EXPECT_TRUE(settlesWholeBesideItsButton()) << place();
    EXPECT_TRUE(shown("macPairingQRImage"));
    const CodePopoverPlace followed = place();

    // Where it opens at this size.
    local_.setShowingCodeQR(false);
    ASSERT_TRUE(waitUntil([&] { return !shown("macCodePopover"); }));
    click(find("macShowMyCode"));
    ASSERT_TRUE(settlesWholeBesideItsButton()) << place();
    const QRectF opened = place().popover;
    EXPECT_LT((followed.popover.topLeft() - opened.topLeft()).manhattanLength(), 2)
        << followed << " where it opens at (" << opened.x() << ',' << opened.y() << ')';
  }
}

// Fault pinned: the popover was placed for its size as it opened, "Preparing QR…", and stayed
// there when the QR code came and made it taller: the window's bottom edge cut its foot off. Back
// to waiting for a new code it shrank around its top, away from the button.
TEST_F(TransferWindowCodePopoverTest, ItsContentGrowingOrShrinkingPlacesItAgain) {
  open(localNetworkMode(), QSize(760, 560));
  host_->presenter()->showTransfer("Wireless", "Send");
  ASSERT_TRUE(waitUntil([&] { return shown("macShowMyCode"); }));
  click(find("macShowMyCode"));
  ASSERT_TRUE(local_.calls.contains("createWirelessCode"));
  ASSERT_TRUE(waitUntil([&] { return shown("macPreparingQR"); }));
  ASSERT_TRUE(settlesWholeBesideItsButton()) << place();
  const qreal waiting = place().popover.height();

  local_.update([](PlainLocalNetworkPort::Values& v) {
    v.busy = false;
    v.wirelessReceiveCode = QString::fromStdString(screens::testcodes::kLANCode);
    v.wirelessReceiveEnabled = true;
  });
  ASSERT_TRUE(waitUntil([&] { return shown("macPairingQRImage"); }));
  ASSERT_TRUE(waitUntil([&] { return place().wanted.height() > waiting + 200; })) << place();
  EXPECT_TRUE(settlesWholeBesideItsButton()) << place();

  // The code ran out, and a new one is being made.
  local_.update([](PlainLocalNetworkPort::Values& v) {
    v.busy = true;
    v.wirelessCodeExpired = true;
  });
  ASSERT_TRUE(waitUntil([&] { return shown("macPreparingQR"); }));
  ASSERT_TRUE(waitUntil([&] { return place().wanted.height() < waiting + 1; })) << place();
  EXPECT_TRUE(settlesWholeBesideItsButton()) << place();
}

// An opened pairing link shows its code in the open disclosure and links once.
TEST_F(TransferWindowQmlTest, AnOpenedLinkOpensThePairingLinkAndLinksOnce) {
  open(localNetworkMode());
  // Both ports read one model in the application.
  QObject::connect(&transfers_, &TransferPort::stateChanged, &local_, [&] {
    if (local_.sendCode() != transfers_.sendCode()) {
      local_.update([&](PlainLocalNetworkPort::Values& v) { v.sendCode = transfers_.sendCode(); });
    }
  });
  const QString code = QString::fromStdString(screens::testcodes::kLANCode);
  ASSERT_TRUE(host_->presenter()->handleOpenedURL("tindrel://pair#" + code));
  ASSERT_TRUE(waitUntil([&] { return shown("macSendPairingCode"); }));
  EXPECT_EQ(find("macSendPairingCode")->property("text").toString(), code);
  ASSERT_TRUE(waitUntil([&] { return local_.receiverStatus() == "checking"; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(local_.calls.filter("linkPeer"), QStringList{"linkPeer:" + code});
}

// Fault pinned: after Done a page that had been scrolled down came back scrolled, its title cut.
TEST_F(TransferWindowQmlTest, AfterDoneTheSetUpPageShowsFromItsTop) {
  PlainTransferPort::Values values;
  values.localNetworkMode = false;
  values.wirelessRequiresPlan = false;
  for (int i = 0; i < 12; ++i)
    values.selectedFiles << QStringLiteral("/nowhere/file %1.txt").arg(i);
  open(values, QSize(760, 560));
  host_->presenter()->showTransfer("Wireless", "Send");
  ASSERT_TRUE(waitUntil([&] { return shown("macTransferSetupPage"); }));
  QQuickItem* area = pageArea();
  ASSERT_TRUE(area);
  ASSERT_TRUE(
      waitUntil([&] { return area->property("contentHeight").toDouble() > area->height() + 100; }));
  area->setProperty("contentY", area->property("contentHeight").toDouble() - area->height());

  auto running = values;
  running.activeTransfer = true;
  running.activeTransferId = QStringLiteral("transfer-1");
  running.activeSourceFiles = values.selectedFiles;
  running.activeOutcome = QStringLiteral("finished");
  transfers_.setValues(running);
  ASSERT_TRUE(waitUntil([&] { return shown("macActiveTransferScreen"); }));
  EXPECT_EQ(area->property("contentY").toDouble(), 0);
  ASSERT_TRUE(
      waitUntil([&] { return area->property("contentHeight").toDouble() > area->height() + 100; }));
  area->setProperty("contentY", area->property("contentHeight").toDouble() - area->height());

  // Done, scrolled out of sight, pressed as the keyboard would.
  QMetaObject::invokeMethod(find("macFinishTransfer"), "clicked");
  ASSERT_TRUE(waitUntil([&] { return shown("macTransferSetupPage"); }));
  EXPECT_EQ(area->property("contentY").toDouble(), 0);
}

// The two-column layouts of the local-network page in the window. In the 760-wide window the
// connected panel's side column shrank to 85 and broke its words inside ("automati cally").
struct ColumnCase {
  const char* name;
  QSize size;
  const char* main;
  const char* side;
  bool sideBySide;
};

class TransferWindowColumnsTest : public TransferWindowQmlTest,
                                  public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(TransferWindowColumnsTest, TheSideColumnIs220WideBesideTheMainColumnOrUnderIt) {
  const ColumnCase& c = GetParam();
  open(localNetworkMode(), c.size);
  const std::string main = c.main;
  PlainLocalNetworkPort::Values values;
  if (main == "macConnectedMainColumn") {
    values.wirelessPeerCode = QString::fromStdString(screens::testcodes::kLANCode);
    values.selectedFiles = {QStringLiteral("/nowhere/report.pdf")};
  } else if (main == "macHostedPINCard") {
    values.pinArmed = true;
    values.hostedPrompt = std::make_shared<lan::LANPinPrompt>(
        std::string("480159"), "480159", std::chrono::system_clock::now() + 50s);
  }
  local_.setValues(values);
  host_->presenter()->showTransfer("Wireless", "Send");
  if (main == "macPINEntryCard") {
    ASSERT_TRUE(waitUntil([&] { return shown("macConnectPage"); }));
    local_.beginPINEntry();
  }
  const auto rect = [](QQuickItem* item) {
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
  };
  QRectF mainRect;
  QRectF sideRect;
  // Once the window's layouts have followed its size.
  waitUntil([&] {
    QQuickItem* mainColumn = find(c.main);
    QQuickItem* sideColumn = find(c.side);
    if (!mainColumn || !sideColumn) return false;
    mainRect = rect(mainColumn);
    sideRect = rect(sideColumn);
    return c.sideBySide ? sideRect.left() >= mainRect.right() : sideRect.top() >= mainRect.bottom();
  });
  ASSERT_GT(mainRect.width(), 0);
  ASSERT_GT(sideRect.width(), 0);
  if (c.sideBySide) {
    EXPECT_DOUBLE_EQ(sideRect.width(), 220);
    EXPECT_GE(sideRect.left(), mainRect.right());
    EXPECT_DOUBLE_EQ(sideRect.top(), mainRect.top());
  } else {
    EXPECT_GE(sideRect.top(), mainRect.bottom());
    EXPECT_DOUBLE_EQ(sideRect.left(), mainRect.left());
    EXPECT_GE(sideRect.width(), 220);
  }
  // Nothing reaches past the window's right edge.
  EXPECT_LE(std::max(mainRect.right(), sideRect.right()), c.size.width());
}

INSTANTIATE_TEST_SUITE_P(
    WindowSizes, TransferWindowColumnsTest,
    ::testing::Values(
        ColumnCase{
            "ConnectedWide", {1280, 800}, "macConnectedMainColumn", "macConnectedSideCards", true},
        ColumnCase{"ConnectedNarrow",
                   {760, 560},
                   "macConnectedMainColumn",
                   "macConnectedSideCards",
                   false},
        ColumnCase{"NearbyWide", {1280, 800}, "macDiscoveryColumn", "macNearbyDeviceList", true},
        ColumnCase{"NearbyNarrow", {760, 560}, "macDiscoveryColumn", "macNearbyDeviceList", false},
        ColumnCase{"PINEntryWide", {1280, 800}, "macPINEntryCard", "macPINEntryHelp", true},
        ColumnCase{"PINEntryNarrow", {760, 560}, "macPINEntryCard", "macPINEntryHelp", false},
        ColumnCase{"HostedPINWide", {1280, 800}, "macHostedPINCard", "macHostedPINHelp", true},
        ColumnCase{"HostedPINNarrow", {760, 560}, "macHostedPINCard", "macHostedPINHelp", false}),
    [](const ::testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tindrel::app
