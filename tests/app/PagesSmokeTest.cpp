/*
 * Runs the Home, Activity and Settings pages in a live Qt Quick window and checks what a user
 * would see and reach. A test changes the model through setValues(), which goes to the fake port,
 * and reads the result back from items found by object name. Clicks travel the other way, as mouse
 * events at scene coordinates, and are checked in the port's values, the presenter or the page
 * that opens. Layout and page changes can take some turns of the event loop, so a test waits until
 * an item is shown or placed before it clicks or measures.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QTimeZone>

#include "app/AppTestSupport.h"
#include "app/design/CorvalithAssets.h"
#include "app/files/Thumbnails.h"
#include "app/pages/PagesPresenter.h"
#include "app/pages/WebLinks.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;

// Every visible item of the page, with what would show it cut: a text cut short, a control
// squeezed below its own width, anything past the window's right edge. Empty when nothing is.
QStringList cutItems(QQuickWindow& window, QQuickItem* page) {
  QStringList cut;
  // A std::function rather than auto, because the lambda has to call itself. The early return
  // drops the whole subtree, so children of a hidden or fully transparent item are not measured.
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (!item->isVisible() || item->opacity() == 0) return;
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QString name = item->objectName().isEmpty()
                             ? QString::fromUtf8(item->metaObject()->className())
                             : item->objectName();
    const QString label = item->property("text").toString();
    // An item without a "truncated" property gives an invalid QVariant, which reads as false, so
    // non-text items pass through here.
    if (item->property("truncated").toBool()) cut << "cut text: " + label;
    if (rect.right() > window.width() + 0.5) cut << "past the edge: " + name + " " + label;
    // Half a pixel of slack absorbs rounding: a button 79.6 wide that wants 80 passes, since 80.1
    // is not below 80, while one 60 wide is reported.
    if (item->inherits("QQuickAbstractButton") && item->width() + 0.5 < item->implicitWidth()) {
      cut << "squeezed: " + name + " " + label;
    }
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(page);
  return cut;
}

// The Home, Activity and Settings pages in the real window, under the offscreen platform, found
// by their identifiers and clicked as a user would.
class PagesSmokeTest : public ::testing::Test {
 protected:
  // settings_ takes its path from dir_, which is declared first and so already exists. The welcome
  // flag goes in before show() builds a host over these settings.
  PagesSmokeTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat) {
    ThumbnailService::setShared(&thumbnails_);
    settings_.setValue("tindrel.desktop.welcome.v2", true);
  }
  // The destructor body runs before the members go, so the shared pointer is cleared while
  // thumbnails_ still exists.
  ~PagesSmokeTest() override { ThumbnailService::setShared(nullptr); }

  // The host receives pointers to the fixture's members, so it must not outlive the fixture; tests
  // keep it in a local. The manual clock is set before the page is chosen, so records dated from
  // clock_ are judged against the same time.
  std::unique_ptr<WindowHost> show(const char* page) {
    auto host = std::make_unique<WindowHost>(&port_, nullptr, &settings_, &thumbnails_);
    host->show();
    EXPECT_TRUE(host->window() && QTest::qWaitForWindowExposed(host->window()));
    host->presenter()->pages()->setClock(clock_);
    host->presenter()->setReducedMotion(true);
    host->presenter()->setPage(QString::fromLatin1(page));
    return host;
  }

  // Depth first, the item itself before its children, and the first match wins. Hidden items match
  // too, so a caller that cares about visibility passes the result to shown().
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  static QQuickItem* find(WindowHost& host, const char* name) {
    return findIn(host.window()->contentItem(), QString::fromUtf8(name));
  }
  // Unlike find(), collects visible items alone. Qt reports an item under a hidden parent as not
  // visible, so such items stay out although the walk goes through them. The order is that of the
  // item tree, not of positions on screen.
  static QList<QQuickItem*> findAll(WindowHost& host, const char* name) {
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == QLatin1String(name) && item->isVisible()) found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(host.window()->contentItem());
    return found;
  }
  // A null item counts as not shown, so waiting for !shown(...) also succeeds when the item does
  // not exist.
  static bool shown(QQuickItem* item) { return item && item->isVisible(); }
  // A missing item gives a marker text, so a comparison fails with a readable message instead of
  // dereferencing null.
  static QString text(WindowHost& host, const char* name) {
    QQuickItem* item = find(host, name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }
  // The click goes to a point in the window, not to the item itself, so the item must already be
  // laid out and scrolled into view. A failed ASSERT here leaves this helper and not the calling
  // test, which carries on with the failure recorded.
  static void click(WindowHost& host, QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Scrolls the page so the item is inside the window before a click.
  static void reveal(WindowHost& host, QQuickItem* item) {
    ASSERT_TRUE(item);
    QQuickItem* area = find(host, "macPageArea");
    ASSERT_TRUE(area);
    // The position is relative to the scrolled viewport, so the current contentY is added back.
    // With contentY 200 and the item at 500, the new value is 660, which leaves the item 40 below
    // the top. Near the top of the page the result can be negative and is held at 0.
    const QPointF inArea = item->mapToItem(area, QPointF(0, 0));
    const double y = area->property("contentY").toDouble() + inArea.y() - 40;
    area->setProperty("contentY", std::max(0.0, y));
  }

  // The visible history row of that title.
  static QQuickItem* row(WindowHost& host, const char* title) {
    // Goes through findAll(), so a row hidden by a filter is not found. With equal titles the
    // first row in the tree is returned.
    for (QQuickItem* item : findAll(host, "macHistoryRow")) {
      if (item->property("record").toMap().value("title").toString() == QLatin1String(title)) {
        return item;
      }
    }
    return nullptr;
  }

  // Works on a copy of the current values, so whatever the change does not touch keeps its value
  // from earlier calls. Several tests read the page straight after this without waiting, so the
  // bindings must have followed by the time it returns.
  void setValues(const std::function<void(PlainTransferPort::Values&)>& change) {
    auto values = port_.values();
    change(values);
    port_.setValues(values);
  }

  // The date counts back from clock_, not from the real time: 1 gives 11:00 on 10 March, 40 gives
  // the evening of 8 March. Each record gets a fresh id, so two with the same name stay distinct.
  controller::MacTransferRecord record(const char* name, const char* direction, int hoursAgo,
                                       QList<QUrl> files = {}) {
    controller::MacTransferRecord r;
    r.id = QUuid::createUuid();
    r.date = clock_.now() - std::chrono::hours(hoursAgo);
    r.method = QStringLiteral("Wireless");
    r.direction = QString::fromLatin1(direction);
    r.names = {QString::fromLatin1(name)};
    r.files = std::move(files);
    return r;
  }

  // Declared first and so destroyed last: settings_ lives in this folder and may still write its
  // file when it is destroyed.
  testing::TempDir dir_;
  QSettings settings_;
  ThumbnailService thumbnails_;
  PlainTransferPort port_;
  // Noon in the local zone, so "hours ago" below a dozen stays on today.
  testing::ManualClock clock_{std::chrono::system_clock::time_point(
      std::chrono::milliseconds(QDateTime(QDate(2026, 3, 10), QTime(12, 0)).toMSecsSinceEpoch()))};
};

// One window goes through these states in turn, and each step builds on the last. After the resize
// it stays at 760 by 560, so the later checks run on the narrow layout.
TEST_F(PagesSmokeTest, HomeShowsTheHeroRecentActivityAndTheSideCards) {
  auto host = show("Home");
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macHomePage")); }));
  EXPECT_EQ(text(*host, "macHomeTitle"), "Connect to another device");
  // At the default 1280 wide the radar stands beside the texts; at the minimum width it goes.
  EXPECT_TRUE(shown(find(*host, "macHomeRadar")));
  host->window()->resize(760, 560);
  EXPECT_TRUE(waitUntil([&] { return !shown(find(*host, "macHomeRadar")); }));

  EXPECT_EQ(find(*host, "macHomeActivity")->property("title").toString(), "No transfers yet");
  setValues([&](auto& v) { v.records = {record("holiday.jpg", "Send", 1)}; });
  EXPECT_EQ(find(*host, "macHomeActivity")->property("title").toString(), "holiday.jpg");

  // The allowance card stands in the side column; without a link it is the prompt.
  EXPECT_TRUE(shown(find(*host, "macAllowanceCard")));
  EXPECT_TRUE(shown(find(*host, "macLinkPromptTitle")));

  // While busy, both ways to start a transfer are closed but the activity card still works. The
  // records set above remain in place.
  setValues([](auto& v) { v.busy = true; });
  EXPECT_FALSE(find(*host, "macHomeConnect")->isEnabled());
  EXPECT_FALSE(find(*host, "macHomeCable")->isEnabled());
  EXPECT_TRUE(find(*host, "macHomeActivity")->isEnabled());
  // Both fields change in one call, so the page never sees the peer code together with busy.
  setValues([](auto& v) {
    v.busy = false;
    v.wirelessPeerCode = QStringLiteral("TD2L.peer");
  });
  EXPECT_EQ(text(*host, "macHomeConnectLabel"), "Resume connection");

  // In a window 560 high the card may lie below the bottom edge, where a click would miss it.
  reveal(*host, find(*host, "macHomeActivity"));
  click(*host, find(*host, "macHomeActivity"));
  EXPECT_TRUE(waitUntil([&] { return shown(find(*host, "macActivityPage")); }));
}

TEST_F(PagesSmokeTest, HomeConnectOpensWirelessSend) {
  auto host = show("Home");
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macHomeConnect")); }));
  click(*host, find(*host, "macHomeConnect"));
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macTransferSetupPage")); }));
  EXPECT_EQ(host->presenter()->method(), "Wireless");
  EXPECT_EQ(host->presenter()->direction(), "Send");
}

TEST_F(PagesSmokeTest, ActivityGroupsSelectsAndFilters) {
  auto host = show("Activity");
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macActivityPage")); }));
  EXPECT_TRUE(shown(find(*host, "macHistoryEmpty")));

  // No file is written at this path, so the encrypted mark expected below has to come from the
  // name, and the upper-case ending must count.
  const QString package = QString::fromStdString((dir_ / "a.TINDREL").string());
  setValues([&](auto& v) {
    v.records = {record("sent.jpg", "Send", 1, {QUrl::fromLocalFile(package)}),
                 record("received.pdf", "Receive", 2), record("old.txt", "Receive", 40)};
  });
  ASSERT_TRUE(waitUntil([&] { return !shown(find(*host, "macHistoryEmpty")); }));
  // Records 1 and 2 hours old share today's heading and the one 40 hours old gets its own, hence
  // two headings for three rows. The size is asserted first because days[0] is read next.
  QStringList days;
  for (QQuickItem* day : findAll(*host, "macHistoryDay")) days << day->property("text").toString();
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days[0], "Today");
  EXPECT_EQ(findAll(*host, "macHistoryRow").size(), 3);

  EXPECT_FALSE(shown(find(*host, "macHistoryDetail")));
  // The day columns are placed at the next polish; click once the last row stands below the others.
  const auto laidOut = [&] {
    // The comparisons are strict, so rows still stacked at one height, such as 0 and 0, do not
    // count as laid out. A row that is not found gives -1.
    const auto y = [&](const char* title) {
      QQuickItem* item = row(*host, title);
      return item ? item->mapToScene(QPointF(0, 0)).y() : -1.0;
    };
    return y("old.txt") > y("received.pdf") && y("received.pdf") > y("sent.jpg");
  };
  ASSERT_TRUE(waitUntil(laidOut));
  click(*host, row(*host, "sent.jpg"));
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macHistoryDetail")); }));
  EXPECT_EQ(text(*host, "macHistoryDetailNames"), "sent.jpg");
  EXPECT_TRUE(shown(find(*host, "macHistoryShowInFolder")));
  ASSERT_TRUE(find(*host, "macHistoryFile"));
  EXPECT_TRUE(find(*host, "macHistoryFile")->property("encrypted").toBool());

  // A chip, even the current one, clears the selection.
  click(*host, find(*host, "macHistoryFilterAll"));
  EXPECT_TRUE(waitUntil([&] { return !shown(find(*host, "macHistoryDetail")); }));
  // One record was sent and two were received, so the filters leave 1 and 2 of the 3 rows.
  click(*host, find(*host, "macHistoryFilterSent"));
  EXPECT_TRUE(waitUntil([&] { return findAll(*host, "macHistoryRow").size() == 1; }));
  click(*host, find(*host, "macHistoryFilterReceived"));
  EXPECT_TRUE(waitUntil([&] { return findAll(*host, "macHistoryRow").size() == 2; }));

  // Filtering moves the rows, so the positions awaited earlier no longer hold. Both remaining rows
  // must exist and stand in order before the click.
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* received = row(*host, "received.pdf");
    QQuickItem* old = row(*host, "old.txt");
    return received && old &&
           old->mapToScene(QPointF(0, 0)).y() > received->mapToScene(QPointF(0, 0)).y();
  }));
  click(*host, row(*host, "old.txt"));
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macHistoryConnectAgain")); }));
  EXPECT_EQ(text(*host, "macHistoryDetailNames"), "old.txt");
  // This record was made without files, so there is nothing to show in a folder, in contrast to
  // sent.jpg above.
  EXPECT_FALSE(shown(find(*host, "macHistoryShowInFolder")));
  // The record is a received one, yet connecting again opens the setup page in the Send direction.
  click(*host, find(*host, "macHistoryConnectAgain"));
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macTransferSetupPage")); }));
  EXPECT_EQ(host->presenter()->method(), "Wireless");
  EXPECT_EQ(host->presenter()->direction(), "Send");
}

TEST_F(PagesSmokeTest, SettingsReceiveSwitchShowsTheModelsValue) {
  // Set before the window exists, so the page is first built with the switch disabled.
  setValues([](auto& v) {
    v.localNetworkMode = true;
    v.wirelessRequiresPlan = true;
  });
  auto host = show("Settings");
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macSettingsPage")); }));
  QQuickItem* receive = find(*host, "macAvailableToReceive");
  ASSERT_TRUE(receive);
  EXPECT_FALSE(receive->isEnabled());

  setValues([](auto& v) { v.wirelessRequiresPlan = false; });
  // An assertion rather than an expectation, since a click on a disabled switch would do nothing
  // and the checks after it would mislead.
  ASSERT_TRUE(receive->isEnabled());
  click(*host, receive);
  // The click has to reach the port first; the switch's own state is checked after that, so both
  // sides must agree.
  EXPECT_TRUE(waitUntil([&] { return port_.values().wirelessReceiveEnabled; }));
  EXPECT_TRUE(receive->property("checked").toBool());
  // The model turns receiving off on its own: the switch follows, so its binding survived the
  // click.
  setValues([](auto& v) { v.wirelessReceiveEnabled = false; });
  EXPECT_FALSE(receive->property("checked").toBool());
  setValues([](auto& v) { v.wirelessReceiveEnabled = true; });
  EXPECT_TRUE(receive->property("checked").toBool());

  // With a relay the switch shows but stays off limits.
  setValues([](auto& v) { v.localNetworkMode = false; });
  EXPECT_FALSE(receive->isEnabled());
  EXPECT_TRUE(receive->isVisible());
}

TEST_F(PagesSmokeTest, SettingsStartAtSignInVersionAndCards) {
  auto host = show("Settings");
  ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macSettingsPage")); }));
  QQuickItem* login = find(*host, "macLaunchAtLogin");
  ASSERT_TRUE(login);
  click(*host, login);
  EXPECT_TRUE(waitUntil([&] { return port_.values().launchAtLogin; }));
  EXPECT_TRUE(login->property("checked").toBool());
  EXPECT_FALSE(shown(find(*host, "macLoginError")));
  // A non-empty error is enough to bring up the line; the setting itself stays on.
  setValues([](auto& v) { v.loginError = QStringLiteral("Couldn’t write the autostart entry."); });
  EXPECT_TRUE(shown(find(*host, "macLoginError")));

  EXPECT_EQ(text(*host, "macVersion"), QStringLiteral("Version ") + CorvalithAssets().version());
  // Without an account model the card offers linking; the allowance card is the prompt.
  EXPECT_TRUE(shown(find(*host, "macAccountNotLinked")));
  EXPECT_FALSE(shown(find(*host, "macAccountLinked")));
  EXPECT_TRUE(shown(find(*host, "macAllowanceCard")));
  // On Settings the prompt has no way to Settings.
  EXPECT_FALSE(shown(find(*host, "macLinkPromptAccountButton")));
}

// Fault: in the narrow plans column the allowance header cut its button to "Refr", and the link
// prompt drew its wrapped title over its text on first layout.
TEST_F(PagesSmokeTest, SettingsFitsEveryWindowSizeWithNothingCut) {
  // The two values bring up different cards: the link prompt when a plan is required, the
  // allowance header with its button when not. With three sizes that makes six layouts.
  for (const bool requiresPlan : {true, false}) {
    setValues([&](auto& v) { v.wirelessRequiresPlan = requiresPlan; });
    for (const QSize size : {QSize(1280, 800), QSize(1000, 700), QSize(760, 560)}) {
      // A fresh window for each size, so each one goes through a first layout and does not inherit
      // the one before.
      auto host = show("Settings");
      host->window()->resize(size);
      ASSERT_TRUE(waitUntil([&] { return shown(find(*host, "macSettingsPage")); }));
      QQuickItem* page = find(*host, "macSettingsPage");
      ASSERT_TRUE(waitUntil([&] { return host->window()->width() == size.width(); }));
      // The result is ignored on purpose: this only gives the layout up to two seconds to settle.
      // The next line measures again, so a failure lists the items that are cut.
      waitUntil([&] { return cutItems(*host->window(), page).isEmpty(); }, std::chrono::seconds(2));
      EXPECT_EQ(cutItems(*host->window(), page), QStringList())
          << size.width() << "x" << size.height();
      if (requiresPlan) {
        QQuickItem* title = find(*host, "macLinkPromptTitle");
        QQuickItem* text = find(*host, "macLinkPromptText");
        ASSERT_TRUE(shown(title) && shown(text));
        // Two separate checks: the title's box must end above the text, and the box must be as
        // tall as its wrapped lines. A box that is too short would pass the first while its lines
        // ran over the text.
        const double titleBottom = title->mapToScene(QPointF(0, title->height())).y();
        EXPECT_LE(titleBottom, text->mapToScene(QPointF(0, 0)).y() + 0.5) << size.width();
        EXPECT_GE(title->height(), title->property("contentHeight").toDouble() - 0.5);
      } else {
        QQuickItem* button = find(*host, "macAllowanceHeaderButton");
        ASSERT_TRUE(shown(button));
        EXPECT_GE(button->width() + 0.5, button->implicitWidth());
      }
    }
  }
}

// Fault: with no browser, "Get Tindrel", "Help and privacy" and "Get Tindrel for another device"
// did nothing the user could see.
TEST_F(PagesSmokeTest, AWebLinkNoBrowserTookSaysSoBesideItselfAtEverySize) {
  struct Case {
    const char* page;
    const char* link;
  };
  const Case cases[] = {
      {"Home", "macGetTindrelLink"},
      {"Settings", "macPrivacyLink"},
      {"Settings", "macProductWebPage"},
  };
  for (const QSize size : {QSize(1280, 800), QSize(760, 560)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.link) + " at " + std::to_string(size.width()));
      auto host = show(c.page);
      host->window()->resize(size);
      ASSERT_TRUE(waitUntil([&] { return host->window()->width() == size.width(); }));
      WebLinks* links = host->presenter()->pages()->webLinks();
      QList<QUrl> opened;
      // Stands in for a real browser: it notes the address and answers at once that none took it.
      links->setOpener([&](QUrl url) -> QCoro::Task<BrowserAnswer> {
        opened << url;
        co_return BrowserAnswer::noBrowser;
      });
      QQuickItem* link = find(*host, c.link);
      ASSERT_TRUE(shown(link));
      if (QLatin1String(c.page) != QLatin1String("Home")) reveal(*host, link);
      // The click needs the link's centre within the window's height, and scrolling or resizing
      // may not have settled yet.
      ASSERT_TRUE(waitUntil([&] {
        const QPointF centre = link->mapToScene(QPointF(link->width() / 2, link->height() / 2));
        return centre.y() > 0 && centre.y() < size.height();
      }));
      click(*host, link);
      // The notice is named after its link, for example macPrivacyLinkNoBrowser, which ties it to
      // the link that was clicked.
      const QString noticeName = QString::fromLatin1(c.link) + QStringLiteral("NoBrowser");
      QQuickItem* notice = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        // Looked up again on each round, because the notice may not exist until the opener has
        // answered.
        notice = findIn(host->window()->contentItem(), noticeName);
        return shown(notice);
      }));
      const auto page = WebLinks::pageAt(QString::fromLatin1(c.link));
      ASSERT_TRUE(page);
      // Comparing whole lists also fails if one click opened the address twice.
      EXPECT_EQ(opened, QList<QUrl>{links->address(*page)});
      EXPECT_EQ(notice->property("text").toString(),
                WebLinks::noBrowserText(*page, links->address(*page)));
      // The whole line can be read: inside the window, after the page scrolled to it.
      if (QLatin1String(c.page) != QLatin1String("Home")) reveal(*host, notice);
      // Before its first layout the notice can have no height, and an empty rectangle would pass
      // the edge checks without proving anything.
      ASSERT_TRUE(waitUntil([&] { return notice->height() > 0; }));
      const QRectF rect = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
      EXPECT_GE(rect.left(), 0);
      EXPECT_LE(rect.right(), size.width() + 0.5);
      EXPECT_LE(rect.bottom(), size.height() + 0.5);
      EXPECT_GE(notice->height() + 0.5, notice->property("contentHeight").toDouble());
    }
  }
}

TEST_F(PagesSmokeTest, TheSidebarLooksDisabledWhileATransferRuns) {
  auto host = show("Home");
  QQuickItem* content = find(*host, "macSidebarContent");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->opacity(), 1.0);
  // The opacity is read without a wait, so the dimming must land at once; show() turned reduced
  // motion on.
  setValues([](auto& v) {
    v.activeTransfer = true;
    v.activeTransferId = QStringLiteral("6F1C2D1E-0000-4000-8000-000000000001");
  });
  EXPECT_FALSE(find(*host, "macHomeTab")->isEnabled());
  EXPECT_LT(content->opacity(), 0.6);
  // The transfer id stays set, so the flag alone must bring the sidebar back.
  setValues([](auto& v) { v.activeTransfer = false; });
  EXPECT_EQ(content->opacity(), 1.0);
}

TEST_F(PagesSmokeTest, ThePageColumnIsCentredAtItsWidestOnAWideWindow) {
  auto host = show("Home");
  host->window()->resize(1900, 900);
  QQuickItem* area = find(*host, "macPageArea");
  QQuickItem* column = find(*host, "macPageColumn");
  ASSERT_TRUE(area && column);
  // Shows that the resize has reached the page area, and leaves spare room around the 1080 column.
  // With an area 1640 wide, x should be (1640 - 1080) / 2 = 280, give or take a pixel of rounding.
  ASSERT_TRUE(waitUntil([&] { return area->width() > 1200; }));
  EXPECT_EQ(column->width(), 1080);
  EXPECT_NEAR(column->x(), (area->width() - 1080) / 2, 1);
  host->window()->resize(760, 560);
  // Below 1080 there is nothing left to centre, so the column starts at a fixed margin of 26.
  ASSERT_TRUE(waitUntil([&] { return area->width() < 600; }));
  EXPECT_EQ(column->x(), 26);
}

}  // namespace
}  // namespace tindrel::app
