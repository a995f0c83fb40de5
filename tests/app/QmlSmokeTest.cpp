/*
 * Drives the desktop window through its controls and checks both what the views show and what
 * reaches the port behind them. Each test builds a WindowHost over the fixture's port, settings
 * and thumbnail service, gets the welcome sheet out of the way, then clicks items or replaces the
 * port's values. Results are read back from item properties, the presenter and the port's list of
 * requests. Changes that may need the event loop are polled with waitUntil, while effects of
 * setValues are often checked at once.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "app/AppTestSupport.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

// Shared sample code: it serves as the fragment of an opened link, as the send code and as the
// cable receive code, and is compared whole each time.
const QString kCable = QStringLiteral("TD1C.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// The real window and views, under the offscreen platform, driven as a user would: controls are
// found by their identifiers and clicked.
class QmlSmokeTest : public ::testing::Test {
 protected:
  // Settings live in a file inside the test's own directory, so each test starts without stored
  // values and therefore with the welcome sheet showing.
  QmlSmokeTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat) {
    ThumbnailService::setShared(&thumbnails_);
  }
  // The body of a destructor runs before the members are destroyed, so the shared pointer is
  // cleared while thumbnails_ still exists and never dangles.
  ~QmlSmokeTest() override { ThumbnailService::setShared(nullptr); }

  // The host receives plain pointers to fixture members, so it must be destroyed before the
  // fixture is; the tests keep it in a local variable. The checks are EXPECT because gtest's
  // ASSERT macros return without a value and cannot be used in a function that returns one.
  std::unique_ptr<WindowHost> makeHost() {
    auto host = std::make_unique<WindowHost>(&port_, nullptr, &settings_, &thumbnails_);
    host->show();
    EXPECT_TRUE(host->window());
    // A failed EXPECT does not stop the function, so the null window is ruled out again before
    // waiting on it.
    if (host->window()) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(host->window()));
    }
    return host;
  }

  // Searches the visual tree, where the overlay's sheets and the repeated rows live too.
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    // Depth first, with the parent tested before its children: if a name occurs more than once, as
    // in repeated rows, the first one met is returned. The item passed in must not be null.
    if (item->objectName() == name) {
      return item;
    }
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) {
        return found;
      }
    }
    return nullptr;
  }
  // Gives null both without a window and without a match, so a caller can poll it while items are
  // still being created.
  static QQuickItem* find(WindowHost& host, const char* name) {
    return host.window() ? findIn(host.window()->contentItem(), QString::fromUtf8(name)) : nullptr;
  }
  // Follows QObject ownership instead of the visual tree, so it also reaches objects that are not
  // visual items. The window must be open when it is called.
  static QObject* findObject(WindowHost& host, const char* name) {
    return host.window()->findChild<QObject*>(QString::fromUtf8(name));
  }

  // True when the item and all its ancestors are visible.
  static bool shown(QQuickItem* item) { return item && item->isVisible(); }
  // A missing item yields a marker string, so a text comparison fails with a readable message
  // instead of dereferencing null.
  static QString text(WindowHost& host, const char* name) {
    QQuickItem* item = find(host, name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }

  // Sends a real mouse event to the window at the item's centre: a 100 by 40 item is hit at (50,
  // 20) in its own coordinates, mapped to the scene. Whatever is topmost at that point gets the
  // event. The ASSERT leaves only this helper, so the calling test carries on after a null item.
  static void click(WindowHost& host, QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // Goes through the presenter instead of the button, then waits until the sheet is hidden so it
  // cannot take later clicks. A sheet that is not found counts as not yet dismissed and ends in a
  // failed wait.
  void dismissWelcome(WindowHost& host) {
    host.presenter()->finishWelcome();
    EXPECT_TRUE(testing::waitUntil([&] {
      auto* sheet = findObject(host, "macWelcomeSheet");
      return sheet && !sheet->property("visible").toBool();
    }));
  }

  // Order matters: settings_ builds its path from dir_, so dir_ must be declared first.
  // Destruction runs in reverse, so QSettings can still write pending changes while dir_ exists.
  testing::TempDir dir_;
  QSettings settings_;
  ThumbnailService thumbnails_;
  PlainTransferPort port_;
};

TEST_F(QmlSmokeTest, FreshSettingsShowTheWelcomeAndReturnDismissesItForGood) {
  {
    // The inner scope destroys the first host before the second is built on the same settings_, so
    // only the stored value can carry the dismissal over.
    auto host = makeHost();
    QObject* sheet = findObject(*host, "macWelcomeSheet");
    ASSERT_TRUE(sheet);
    // The key press goes to the window and not to a named item, so the sheet has to be up before
    // Return is sent.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->property("visible").toBool(); }));
    QTest::keyClick(host->window(), Qt::Key_Return);
    ASSERT_TRUE(testing::waitUntil([&] { return !sheet->property("visible").toBool(); }));
    EXPECT_TRUE(settings_.value("tindrel.desktop.welcome.v2").toBool());
  }
  auto again = makeHost();
  QObject* sheet = findObject(*again, "macWelcomeSheet");
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->property("visible").toBool());
}

TEST_F(QmlSmokeTest, TheContinueButtonFinishesTheWelcome) {
  auto host = makeHost();
  QQuickItem* button = find(*host, "macWelcomeContinue");
  // The button is looked up anew on each poll, so the wait also covers the time before it exists.
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macWelcomeContinue")); }));
  click(*host, find(*host, "macWelcomeContinue"));
  EXPECT_TRUE(testing::waitUntil([&] { return host->presenter()->sawWelcome(); }));
  Q_UNUSED(button);
}

TEST_F(QmlSmokeTest, SidebarRowsShowTheirPages) {
  auto host = makeHost();
  dismissWelcome(*host);
  // Home comes last because a new window already starts there; clicking it first would not prove
  // that the row changes the page.
  const std::vector<std::pair<const char*, const char*>> rows{
      {"macTransferTab", "macTransferSetupPage"},
      {"macActivityTab", "macActivityPage"},
      {"macSettingsTab", "macSettingsPage"},
      {"macHomeTab", "macHomePage"},
  };
  for (const auto& [tab, page] : rows) {
    click(*host, find(*host, tab));
    // The init capture gives the lambda an ordinary variable, since C++17 does not let a lambda
    // capture a structured binding by name.
    EXPECT_TRUE(testing::waitUntil([&, page = page] { return shown(find(*host, page)); })) << tab;
    QQuickItem* row = find(*host, tab);
    ASSERT_TRUE(row) << tab;
    EXPECT_TRUE(row->property("selected").toBool()) << tab;
  }
  // The loop ends on Home, where there is nothing to go back to. An absent button satisfies this
  // check as well as a hidden one.
  EXPECT_FALSE(shown(find(*host, "macBackButton")));
}

TEST_F(QmlSmokeTest, LocalNetworkModeShowsTheConnectPageBoundToTheWindowsPort) {
  // Declared before the host so that it outlives it, since the host is given only its address.
  PlainLocalNetworkPort localNetwork;
  // Working on a copy of the current values and handing the whole set back leaves the fields not
  // named here as they were.
  auto values = port_.values();
  values.localNetworkMode = true;
  values.wirelessRequiresPlan = false;
  port_.setValues(values);
  auto host = std::make_unique<WindowHost>(&port_, nullptr, &settings_, &thumbnails_);
  // Set before show(), so the port is already in place when the window opens.
  host->setLocalNetwork(&localNetwork);
  host->show();
  ASSERT_TRUE(host->window());
  dismissWelcome(*host);
  host->presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macConnectPage")); }));
  EXPECT_EQ(host->presenter()->localNetwork(), &localNetwork);
  EXPECT_EQ(text(*host, "macHeaderTitle"), "Connect");
  click(*host, find(*host, "macEnterPINButton"));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macPINEntryPanel")); }));
  // The header follows the page's PIN entry, which the port keeps.
  EXPECT_EQ(text(*host, "macHeaderTitle"), "Enter PIN");
  // The cable button is used from the connect page itself, so the PIN panel is left first.
  click(*host, find(*host, "macPINBack"));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macUseCable")); }));
  click(*host, find(*host, "macUseCable"));
  EXPECT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macTransferSetupPage")); }));
  // Choosing the cable must change the presenter's method too, not just swap the page: it was
  // Wireless before the click.
  EXPECT_EQ(host->presenter()->method(), "Cable");
}

TEST_F(QmlSmokeTest, BackButtonAndHeaderFollowThePage) {
  auto host = makeHost();
  dismissWelcome(*host);
  click(*host, find(*host, "macSettingsTab"));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macBackButton")); }));
  EXPECT_EQ(text(*host, "macHeaderTitle"), "Settings");
  click(*host, find(*host, "macBackButton"));
  EXPECT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macHomePage")); }));
  EXPECT_EQ(text(*host, "macHeaderTitle"), "Home");
}

// Fault pinned (under AddressSanitizer): a busy change rebuilt the how-to card's repeated lines,
// and the next polish of the page's nested layouts read an item that was no longer there.
TEST_F(QmlSmokeTest, CableSetupOpensCableReceiveAndIsDisabledWhileBusy) {
  auto host = makeHost();
  dismissWelcome(*host);
  click(*host, find(*host, "macCableSetupButton"));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macTransferSetupPage")); }));
  // One click sets page, method and direction together; the test never calls showTransfer.
  EXPECT_EQ(host->presenter()->method(), "Cable");
  EXPECT_EQ(host->presenter()->direction(), "Receive");
  auto values = port_.values();
  values.busy = true;
  port_.setValues(values);
  // The setup page is showing now, yet the button must still be in the tree, where its enabled
  // state can be read whether or not it is visible.
  ASSERT_TRUE(find(*host, "macCableSetupButton"));
  EXPECT_FALSE(find(*host, "macCableSetupButton")->isEnabled());
}

TEST_F(QmlSmokeTest, ANoticeShowsOnlyWhileThereIsOne) {
  auto host = makeHost();
  dismissWelcome(*host);
  click(*host, find(*host, "macActivityTab"));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macActivityPage")); }));
  // Checked before a notice is set, so the later check proves that the values brought it up.
  EXPECT_FALSE(shown(find(*host, "macTransferNotice")));
  auto values = port_.values();
  values.hasNotice = true;
  values.noticeIsError = true;
  values.noticeText = "That code uses a different transfer method.";
  port_.setValues(values);
  // No wait here: the change has to reach the view within setValues.
  EXPECT_TRUE(shown(find(*host, "macTransferNotice")));
  EXPECT_EQ(text(*host, "macTransferNoticeText"), values.noticeText);
}

TEST_F(QmlSmokeTest, AnActiveTransferTakesOverThePageAndTheSidebar) {
  auto host = makeHost();
  dismissWelcome(*host);
  auto values = port_.values();
  values.activeTransfer = true;
  values.activeTransferId = "6F1C2D1E-0000-4000-8000-000000000001";
  values.busy = true;
  values.progressText = "Sending…";
  port_.setValues(values);
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macActiveTransferScreen")); }));
  ASSERT_TRUE(find(*host, "macSidebar"));
  // Qt Quick disables the children of a disabled item too, so this one flag blocks the page rows
  // inside the sidebar.
  EXPECT_FALSE(find(*host, "macSidebar")->isEnabled());
  EXPECT_EQ(text(*host, "macHeaderTitle"), "Transfer");
}

TEST_F(QmlSmokeTest, AnOpenedLinkFillsTheCodeField) {
  auto host = makeHost();
  dismissWelcome(*host);
  // The part after # is the code, and the field must hold exactly that part without the link's
  // prefix.
  host->openURL("tindrel://pair#" + kCable);
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macSendPairingCode")); }));
  EXPECT_EQ(text(*host, "macSendPairingCode"), kCable);
}

TEST_F(QmlSmokeTest, ClosingAndReopeningKeepsTheSameModelAndResetsTheViewState) {
  auto host = makeHost();
  dismissWelcome(*host);
  host->presenter()->handleOpenedURL("tindrel://pair#" + kCable);
  // Makes sure the page differs from Home before closing; otherwise finding Home after reopening
  // would show nothing.
  ASSERT_EQ(host->presenter()->pageRawValue(), "Transfer");
  host->close();
  // Closing drops both window and presenter, so pointers obtained from them must not be kept
  // across it. The port belongs to the fixture, which is why its send code survives while the page
  // starts over.
  ASSERT_TRUE(testing::waitUntil([&] { return !host->window() && !host->presenter(); }));
  host->show();
  ASSERT_TRUE(host->presenter());
  EXPECT_EQ(host->presenter()->transfers(), &port_);
  EXPECT_EQ(host->presenter()->pageRawValue(), "Home");
  EXPECT_EQ(port_.sendCode(), kCable);
}

TEST_F(QmlSmokeTest, TheWindowOpensAt1280By800AndKeepsItsMinimum) {
  auto host = makeHost();
  EXPECT_EQ(host->window()->size(), QSize(1280, 800));
  EXPECT_EQ(host->window()->minimumSize(), QSize(760, 560));
}

TEST_F(QmlSmokeTest, ReceivedFilesShowAsRowsWithThumbnails) {
  const QString png = QString::fromStdString((dir_ / "photo.png").string());
  // A real image is written because a thumbnail needs a file that can be decoded.
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(png));
  auto values = port_.values();
  values.restoredFiles = {png};
  // Given before the window exists, so the views must pick up state that was already there and not
  // only later changes.
  port_.setValues(values);
  auto host = makeHost();
  dismissWelcome(*host);
  host->presenter()->showTransfer("Cable", "Receive");
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macOpenTransferFile")); }));
  EXPECT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macThumbnailImage")); }));
  // The kind and size are read off the GUI thread and arrive a moment later.
  EXPECT_TRUE(
      testing::waitUntil([&] { return text(*host, "macFileRowDetail").contains(" · "); }));
}

TEST_F(QmlSmokeTest, ThePreviewShowsAndClosingItClearsThePreviewFile) {
  const QString text = QString::fromStdString((dir_ / "notes.txt").string());
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hello");
  // Closing flushes the buffered bytes to disk before the preview is asked to read the file.
  file.close();
  auto host = makeHost();
  dismissWelcome(*host);
  auto values = port_.values();
  values.previewPath = text;
  port_.setValues(values);
  QObject* preview = findObject(*host, "macFilePreview");
  ASSERT_TRUE(preview);
  ASSERT_TRUE(testing::waitUntil([&] { return preview->property("visible").toBool(); }));
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macFilePreviewClose")); }));
  click(*host, find(*host, "macFilePreviewClose"));
  // The path was set through the port, so closing the preview has to clear it there and not only
  // hide the sheet.
  EXPECT_TRUE(testing::waitUntil([&] { return port_.previewPath().isEmpty(); }));
}

TEST_F(QmlSmokeTest, TheSetupPageShowsThePortsSelectionAndSendsThroughIt) {
  const QString file = QString::fromStdString((dir_ / "notes.txt").string());
  // Opening the temporary QFile for writing creates an empty file, and its destructor closes it at
  // the end of the statement.
  QFile(file).open(QIODevice::WriteOnly);
  auto host = makeHost();
  dismissWelcome(*host);
  host->presenter()->showTransfer("Cable", "Send");
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macSendPane")); }));
  EXPECT_FALSE(find(*host, "macSendFiles")->isEnabled());
  auto values = port_.values();
  values.selectedFiles = {file};
  values.sendCode = kCable;
  port_.setValues(values);
  ASSERT_TRUE(shown(find(*host, "macSelectedFiles")));
  EXPECT_EQ(text(*host, "macSendFiles"), "Prepare packages");
  EXPECT_EQ(text(*host, "macChooseFiles"), "Choose different files…");
  click(*host, find(*host, "macSendFiles"));
  // Comparing the whole list shows that the click made exactly one request and that nothing before
  // it made another.
  EXPECT_EQ(port_.requests(), QStringList{"send Cable"});

  // A busy model disables the pickers and shows the progress row with its Cancel.
  values.busy = true;
  values.progressText = "Preparing packages…";
  port_.setValues(values);
  EXPECT_TRUE(shown(find(*host, "macOperationProgressRow")));
  EXPECT_FALSE(find(*host, "macSendFiles")->isEnabled());
  // Cancel has to stay clickable while the busy state disables the send button.
  click(*host, find(*host, "macCancelOperation"));
  EXPECT_TRUE(port_.stopping());
  EXPECT_EQ(port_.requests().last(), "stopOperation");
}

TEST_F(QmlSmokeTest, TheReceiveCardShowsTheMethodsCodeAndCollects) {
  auto host = makeHost();
  dismissWelcome(*host);
  host->presenter()->showTransfer("Cable", "Receive");
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macCreatePairingCode")); }));
  click(*host, find(*host, "macCreatePairingCode"));
  EXPECT_EQ(port_.requests(), QStringList{"createPairingCode Cable"});
  auto values = port_.values();
  // Both methods get a code, so the card passes only if it picks the one for Cable; showing
  // whichever code is present would not be enough.
  values.cableReceiveCode = kCable;
  values.wirelessReceiveCode = "TD1W.not-shown-for-cable";
  port_.setValues(values);
  ASSERT_TRUE(shown(find(*host, "macReceivePairingCode")));
  EXPECT_EQ(text(*host, "macReceivePairingCode"), kCable);
  click(*host, find(*host, "macImportPackages"));
  EXPECT_EQ(port_.requests().last(), "collect Cable");
}

TEST_F(QmlSmokeTest, TheActiveTransferScreenFollowsThePortToDone) {
  auto host = makeHost();
  dismissWelcome(*host);
  // Builds one file's progress entry with a fixed total of 500 bytes; the phase text follows from
  // the complete flag.
  const auto entry = [](const char* name, qint64 done, bool complete) {
    return QVariantMap{{"name", name},           {"phase", complete ? "Sent" : "Uploading"},
                       {"completedBytes", done}, {"totalBytes", qint64(500)},
                       {"isComplete", complete}, {"restoredFile", ""}};
  };
  // First stage: the transfer is active but has no per-file progress yet, so the preparing
  // indicator is expected.
  auto values = port_.values();
  values.activeTransfer = true;
  values.activeTransferId = "6F1C2D1E-0000-4000-8000-000000000002";
  values.busy = true;
  values.progressText = "Sending…";
  values.activeMethod = "Wireless";
  values.activeDirection = "Send";
  values.activeSourceFiles = {"/nowhere/a.txt", "/nowhere/b.txt"};
  values.activeStarted = QDateTime::currentDateTime();
  port_.setValues(values);
  ASSERT_TRUE(testing::waitUntil([&] { return shown(find(*host, "macActiveTransferScreen")); }));
  EXPECT_EQ(text(*host, "macActiveTransferTitle"), "Sending files");
  EXPECT_TRUE(shown(find(*host, "macPreparingTransferProgress")));

  // Second stage: 400 of 500 bytes and 0 of 500 make 400 of 1000, hence 40%.
  values.transferProgress = {
      {"phase", "Uploading"},
      {"files", QVariantList{entry("a.txt", 400, false), entry("b.txt", 0, false)}}};
  port_.setValues(values);
  ASSERT_TRUE(shown(find(*host, "macOverallTransferProgress")));
  EXPECT_EQ(find(*host, "macOverallTransferProgress")->property("percentText").toString(), "40%");
  EXPECT_EQ(text(*host, "macTransferStatus"), "Uploading");

  // Last stage: both files stand at 500 of 500, and the outcome together with the cleared busy
  // state turns the title from sending to sent.
  values.transferProgress = {
      {"phase", "Sent"},
      {"files", QVariantList{entry("a.txt", 500, true), entry("b.txt", 500, true)}}};
  values.activeOutcome = "finished";
  values.busy = false;
  values.progressText.clear();
  port_.setValues(values);
  EXPECT_EQ(text(*host, "macActiveTransferTitle"), "Files sent");
  EXPECT_EQ(find(*host, "macOverallTransferProgress")->property("percentText").toString(), "100%");
  click(*host, find(*host, "macFinishTransfer"));
  EXPECT_EQ(port_.requests().last(), "finishTransfer");
  // No values are set after the click, so finishing alone must take the screen away and enable the
  // sidebar again.
  EXPECT_TRUE(testing::waitUntil([&] { return !shown(find(*host, "macActiveTransferScreen")); }));
  EXPECT_TRUE(find(*host, "macSidebar")->isEnabled());
}

}  // namespace
}  // namespace tindrel::app
