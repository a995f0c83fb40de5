/*
 * Checks where a file's info popover goes, first as plain geometry and then in the real window at
 * several sizes. The geometry test feeds rectangles to the placement function. The window tests
 * write real files, put a transfer record in the port, show the page, scroll to a row's info
 * button and press it, then measure what appeared. The popover comes to exist only after the
 * press, so each step waits for the one before. The port's values are set before the window is
 * made.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "app/AppTestSupport.h"
#include "app/files/PopoverPlacement.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;

// Gives sides as text, so a failed comparison prints words and not enumerator numbers. The last
// return is only reached by a value outside the four.
const char* sideName(PopoverSide side) {
  switch (side) {
    case PopoverSide::trailing:
      return "trailing";
    case PopoverSide::leading:
      return "leading";
    case PopoverSide::below:
      return "below";
    case PopoverSide::above:
      return "above";
  }
  return "?";
}

// Sides are tried in the order trailing, leading, below, above, and the position is then pushed
// into the window. Beside the button, the popover is centred on it: with the button at y 300 and
// 28 high, its middle is 314, and half of the 300 high popover above that is 164.
TEST(PopoverPlacementTest, BesideTheButtonFlippedOrMovedToStayInside) {
  struct Case {
    const char* name;
    QRectF anchor;
    QSizeF popover;
    QSizeF window;
    PopoverSide side;
    QPointF position;
  };
  const QSizeF popover(284, 300);
  // A gap of 6 separates button and popover: 300 + 24 + 6 = 330 on the trailing side, 700 - 6 -
  // 284 = 410 on the leading side. At the top, 34 - 150 = -116 is pushed to 8. At the bottom, 534
  // - 150 = 384 is pulled up to 560 - 8 - 300 = 252. Below gives 100 + 28 + 6 = 134 and above
  // gives 500 - 6 - 200 = 294.
  const std::vector<Case> cases{
      {"room on the trailing side",
       {300, 300, 24, 28},
       popover,
       {1280, 800},
       PopoverSide::trailing,
       {330, 164}},
      // The Activity detail column's rows sit at the window's right edge.
      {"at the right edge flips to the leading side",
       {700, 300, 24, 28},
       popover,
       {760, 560},
       PopoverSide::leading,
       {410, 164}},
      {"near the top is pushed down into the window",
       {300, 20, 24, 28},
       popover,
       {1280, 800},
       PopoverSide::trailing,
       {330, 8}},
      {"near the bottom is pushed up into the window",
       {700, 520, 24, 28},
       popover,
       {760, 560},
       PopoverSide::leading,
       {410, 252}},
      {"no room on either side drops below",
       {150, 100, 24, 28},
       {284, 200},
       {300, 560},
       PopoverSide::below,
       {8, 134}},
      {"no room on either side nor below goes above",
       {150, 500, 24, 28},
       {284, 200},
       {300, 560},
       PopoverSide::above,
       {8, 294}},
      {"taller than the window keeps its top in view",
       {300, 300, 24, 28},
       {284, 700},
       {760, 560},
       PopoverSide::trailing,
       {330, 8}},
  };
  for (const Case& c : cases) {
    const PopoverPlacement placed = placePopover(c.anchor, c.popover, c.window);
    EXPECT_STREQ(sideName(placed.side), sideName(c.side)) << c.name;
    EXPECT_EQ(placed.position, c.position) << c.name;
    const QRectF shown(placed.position, c.popover);
    // A popover too tall for the window cannot lie inside it, so only its expected position is
    // checked. Here that is the 700 high one in a window of 560.
    if (c.popover.height() <= c.window.height() - 2 * kPopoverMargin) {
      EXPECT_TRUE(QRectF(QPointF(0, 0), c.window).contains(shown)) << c.name;
    }
    // Beside the button it never covers it, so a second press reaches the button.
    if (placed.side == PopoverSide::trailing || placed.side == PopoverSide::leading) {
      EXPECT_FALSE(shown.intersects(c.anchor)) << c.name;
    }
  }
}

// The info popover of a file row in the real window: it opened past the window's right edge, its
// buttons out of reach, and a second press on the info button opened it again.
class FilePopoverWindowTest : public ::testing::TestWithParam<QSize> {
 protected:
  // The files are really written, unlike rows that only need a path, so the popover has a picture
  // and a text file to describe. Checks here cannot be the asserting kind, which return early, as
  // a constructor does not allow that. The notes file is closed, and so written out, when its
  // local object ends.
  FilePopoverWindowTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat) {
    ThumbnailService::setShared(&thumbnails_);
    settings_.setValue("tindrel.desktop.welcome.v2", true);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    photo_ = QString::fromStdString((dir_ / "photo.png").string());
    EXPECT_TRUE(image.save(photo_));
    notes_ = QString::fromStdString((dir_ / "notes.txt").string());
    QFile notes(notes_);
    EXPECT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("hello");
  }
  // Withdrawn before the member it points at is destroyed.
  ~FilePopoverWindowTest() override { ThumbnailService::setShared(nullptr); }

  std::unique_ptr<WindowHost> show() {
    auto host = std::make_unique<WindowHost>(&port_, nullptr, &settings_, &thumbnails_);
    host->show();
    EXPECT_TRUE(host->window() && QTest::qWaitForWindowExposed(host->window()));
    // The size under test is applied once the window is on screen. Callers wait for items after
    // this, which gives the layout time to follow.
    host->window()->resize(GetParam());
    // The pages get the fixed clock, so any text that depends on the time is the same on every
    // run.
    host->presenter()->pages()->setClock(clock_);
    host->presenter()->setReducedMotion(true);
    return host;
  }

  // Returns only visible items, so a page that is kept but hidden cannot supply the wrong one. A
  // hidden item's children are still visited, each judged by its own visibility.
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  // Accepts null and passes it on, so lookups can be nested and the check made once at the end.
  static QQuickItem* find(QQuickItem* under, const char* name) {
    return under ? findIn(under, QString::fromUtf8(name)) : nullptr;
  }
  static QQuickItem* find(WindowHost& host, const char* name) {
    return find(host.window()->contentItem(), name);
  }
  static void click(WindowHost& host, QQuickItem* item) {
    // A failed check here leaves only this helper. The caller continues and fails at its next
    // wait.
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Scrolls the page so the item stands inside the window before a click.
  static void scrollTo(WindowHost& host, QQuickItem* item) {
    ASSERT_TRUE(item);
    QQuickItem* area = find(host, "macPageArea");
    ASSERT_TRUE(area);
    // The position within the page area already includes the current scrolling, so adding the
    // scroll offset gives the place in the content. The item ends up 40 below the top: scrolled by
    // 100 and seen at 500, it gives 560. Near the top the sum can be negative, and zero is used.
    const QPointF inArea = item->mapToItem(area, QPointF(0, 0));
    const double y = area->property("contentY").toDouble() + inArea.y() - 40;
    area->setProperty("contentY", std::max(0.0, y));
  }
  static QRectF sceneRect(QQuickItem* item) {
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
  }

  // Opens the row's popover with its info button, finds it and its buttons inside the window,
  // then closes it with a second press on the same button.
  void openAndCloseInfo(WindowHost& host, QQuickItem* row) {
    ASSERT_TRUE(row);
    scrollTo(host, row);
    QQuickItem* button = find(row, "macFileInfoButton");
    ASSERT_TRUE(button);
    // The button has to lie wholly in the window, as a press outside it would reach nothing. This
    // also waits for the scrolling to take effect.
    ASSERT_TRUE(waitUntil([&] {
      return QRectF(QPointF(0, 0), QSizeF(host.window()->size())).contains(sceneRect(button));
    }));
    // The popover is made on the first press.
    click(host, button);
    QObject* popover = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The popover is an object child of its button. That ties it to this row, where a search of
      // the whole window could find another row's.
      popover = button->findChild<QObject*>(QStringLiteral("macFileInfoPopover"));
      return popover && popover->property("opened").toBool();
    }));
    const QRectF window(QPointF(0, 0), QSizeF(host.window()->size()));
    // A popover is not a visual item itself, so the background it draws is measured in its place.
    auto* background = popover->property("background").value<QQuickItem*>();
    ASSERT_TRUE(background);
    EXPECT_TRUE(window.contains(sceneRect(background)))
        << "popover at " << sceneRect(background).x() << "," << sceneRect(background).y() << " "
        << sceneRect(background).width() << "x" << sceneRect(background).height();
    auto* content = popover->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    QStringList actions;
    // Each visible action is checked on its own, because a button could stick out even when the
    // background fits.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == QLatin1String("macFileInfoAction") && item->isVisible()) {
        actions << item->property("text").toString();
        EXPECT_TRUE(window.contains(sceneRect(item)))
            << item->property("text").toString().toStdString();
      }
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(content);
    EXPECT_TRUE(actions.contains(QStringLiteral("Show in Folder")))
        << actions.join(",").toStdString();

    // The second press goes to the same spot, which works because a popover beside its button
    // never covers it.
    click(host, button);
    // Waits for it to be gone from view, not just for closing to begin. Only then does the next
    // check show that the press did not open it again.
    EXPECT_TRUE(waitUntil([&] { return !popover->property("visible").toBool(); }));
    // Closed by the press, not closed and opened again by it.
    EXPECT_FALSE(popover->property("opened").toBool());
  }

  testing::TempDir dir_;
  QSettings settings_;
  ThumbnailService thumbnails_;
  PlainTransferPort port_;
  QString photo_;
  QString notes_;
  // Set to noon local time, so a record dated an hour earlier falls on the same day wherever the
  // test runs.
  testing::ManualClock clock_{std::chrono::system_clock::time_point(
      std::chrono::milliseconds(QDateTime(QDate(2026, 3, 10), QTime(12, 0)).toMSecsSinceEpoch()))};
};

TEST_P(FilePopoverWindowTest, TheInfoPopoverOpensInsideTheWindowAndASecondPressClosesIt) {
  controller::MacTransferRecord record;
  record.id = QUuid::createUuid();
  record.date = clock_.now() - std::chrono::hours(1);
  record.method = QStringLiteral("Wireless");
  record.direction = QStringLiteral("Receive");
  record.names = {QStringLiteral("photo.png"), QStringLiteral("notes.txt")};
  record.files = {QUrl::fromLocalFile(photo_), QUrl::fromLocalFile(notes_)};
  // Starts from the port's present values, so only the fields named here change. The same two
  // files serve as record and as selection, which covers both pages in one run.
  auto values = port_.values();
  values.records = {record};
  values.selectedFiles = {photo_, notes_};
  port_.setValues(values);

  auto host = show();
  host->presenter()->setPage(QStringLiteral("Activity"));
  ASSERT_TRUE(waitUntil([&] { return find(*host, "macHistoryRow") != nullptr; }));
  // The file rows belong to the selected transfer, so its row in the history is pressed first.
  click(*host, find(*host, "macHistoryRow"));
  ASSERT_TRUE(waitUntil([&] { return find(*host, "macHistoryFile") != nullptr; }));
  openAndCloseInfo(*host, find(*host, "macHistoryFile"));

  host->presenter()->showTransfer(QStringLiteral("Cable"), QStringLiteral("Send"));
  ASSERT_TRUE(waitUntil([&] { return find(*host, "macSelectedFiles") != nullptr; }));
  QQuickItem* rows = find(*host, "macSelectedFiles");
  // Looking under the list keeps the search to the send pane's rows.
  ASSERT_TRUE(waitUntil([&] { return find(rows, "macOpenTransferFile") != nullptr; }));
  QQuickItem* open = find(rows, "macOpenTransferFile");
  // The row is the open target's enclosing card.
  QQuickItem* row = open->parentItem() ? open->parentItem()->parentItem() : nullptr;
  openAndCloseInfo(*host, row);
}

// A 250-character name wrapped into a nine-line wall in the selected transfer's details and in
// the info popover, its extension split over two lines.
TEST_P(FilePopoverWindowTest, ALongNameTakesAtMostThreeLinesAndKeepsItsExtension) {
  // 17 characters, 229 times x and 4 for the extension make 250, just within the 255 that common
  // file systems allow for a name. The long run has no spaces, so it cannot be wrapped between
  // words.
  const QString name = QStringLiteral("Quarterly report ") + QString(229, QLatin1Char('x')) +
                       QStringLiteral(".txt");
  ASSERT_EQ(name.size(), 250);
  const QString file = QString::fromStdString((dir_ / name.toStdString()).string());
  QFile written(file);
  ASSERT_TRUE(written.open(QIODevice::WriteOnly));
  written.write("long");
  written.close();
  controller::MacTransferRecord record;
  record.id = QUuid::createUuid();
  record.date = clock_.now() - std::chrono::hours(1);
  record.method = QStringLiteral("Wireless");
  record.direction = QStringLiteral("Receive");
  record.names = {name};
  record.files = {QUrl::fromLocalFile(file)};
  auto values = port_.values();
  values.records = {record};
  port_.setValues(values);

  auto host = show();
  host->presenter()->setPage(QStringLiteral("Activity"));
  ASSERT_TRUE(waitUntil([&] { return find(*host, "macHistoryRow") != nullptr; }));
  click(*host, find(*host, "macHistoryRow"));
  QQuickItem* names = nullptr;
  // The full name is there first and the shortened one replaces it once the width is known.
  // Waiting for the text to differ keeps the checks from reading the first state.
  ASSERT_TRUE(waitUntil([&] {
    names = find(*host, "macHistoryDetailNames");
    return names && names->width() > 0 && names->property("lineCount").toInt() > 0 &&
           names->property("text").toString() != name;
  }));
  // The shown text has to keep both ends of the name, so the cut falls in the middle, and the last
  // letters stay together with the extension.
  const auto checkShown = [&](QQuickItem* text, const char* where) {
    const QString shown = text->property("text").toString();
    EXPECT_LE(text->property("lineCount").toInt(), 3) << where;
    EXPECT_TRUE(shown.endsWith(QStringLiteral("xx.txt"))) << where << ": " << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Quarterly report"))) << where;
    // Screen readers and the tooltip still get the full name. Both are attached properties, which
    // are looked up by type name, so the item's own context is needed to resolve them.
    EXPECT_EQ(QQmlProperty::read(text, QStringLiteral("Accessible.name"), qmlContext(text))
                  .toString(),
              name)
        << where;
    EXPECT_EQ(QQmlProperty::read(text, QStringLiteral("ToolTip.text"), qmlContext(text)).toString(),
              name)
        << where;
  };
  checkShown(names, "selected transfer");

  QQuickItem* row = find(*host, "macHistoryFile");
  ASSERT_TRUE(row);
  scrollTo(*host, row);
  QQuickItem* button = find(row, "macFileInfoButton");
  ASSERT_TRUE(button);
  ASSERT_TRUE(waitUntil([&] {
    return QRectF(QPointF(0, 0), QSizeF(host->window()->size())).contains(sceneRect(button));
  }));
  click(*host, button);
  QObject* popover = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    popover = button->findChild<QObject*>(QStringLiteral("macFileInfoPopover"));
    return popover && popover->property("opened").toBool();
  }));
  auto* content = popover->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(content);
  QQuickItem* popoverName = find(content, "macFileInfoName");
  ASSERT_TRUE(popoverName);
  // The popover shortens its name separately from the details, so it needs a wait of its own.
  ASSERT_TRUE(waitUntil([&] { return popoverName->property("text").toString() != name; }));
  checkShown(popoverName, "info popover");
  auto* background = popover->property("background").value<QQuickItem*>();
  ASSERT_TRUE(background);
  // A long name must not make the popover grow past the window either.
  EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(host->window()->size())).contains(sceneRect(background)));
}

// Both window tests run at each size, from a roomy window down to the 760 by 560 used in the
// placement cases. The size becomes part of the test's name, as in 760x560.
INSTANTIATE_TEST_SUITE_P(WindowSizes, FilePopoverWindowTest,
                         ::testing::Values(QSize(1280, 800), QSize(1000, 700), QSize(760, 560)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           return std::to_string(info.param.width()) + "x" +
                                  std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace tindrel::app
