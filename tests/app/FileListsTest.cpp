#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/files/Thumbnails.h"
#include "app/pages/ActivityPresenter.h"
#include "app/pages/PagesPresenter.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "app/window/WindowHost.h"
#include "controller/TransferRecordListModel.h"
#include "support/TempDir.h"

namespace tindrel::app {

// Takes the file addresses the desktop would be asked to open: a row's open and its reveal.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  // Addresses pile up in the order they were opened until a test clears them.
  QList<QUrl> urls;
 public slots:
  // The desktop services call this by its name as text, so it has to stay a slot called "open"
  // that takes one address.
  void open(const QUrl& url) { urls << url; }
};

namespace file_lists {

using testing::waitUntil;
using Values = PlainTransferPort::Values;

// More rows than any window shows: a list that made every row would make thousands.
constexpr int kManyFiles = 5'000;
// A window's worth: six rows in view and those the list keeps made just outside it.
constexpr int kMostRowsMade = 24;

// The linked cases set this as both the peer's code and the own receive code.
const QString kLinkedCode = QStringLiteral(
    "TD2L.c0a80114.8123.__________________________________________8."
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// Searches depth first and returns the first match, whether it is visible or not. Hidden items
// have to be found too, since one test checks that an item exists but is not shown. The starting
// item must not be null.
QQuickItem* findIn(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findIn(child, name)) return found;
  }
  return nullptr;
}

// The rows a list view has made, each named `rowName`.
QList<QQuickItem*> rowsMade(QQuickItem* list, const QString& rowName) {
  QList<QQuickItem*> rows;
  // A list view parents its rows to its content item, not to itself, so only that item's direct
  // children are looked at. A list without one counts as having no rows.
  auto* content = list->property("contentItem").value<QQuickItem*>();
  if (!content) return rows;
  for (QQuickItem* child : content->childItems()) {
    if (child->objectName() == rowName) rows << child;
  }
  return rows;
}

// A null result means that no row for this path is made right now, not that the file is missing
// from the list: most paths of a long list have no row until it is scrolled to them.
QQuickItem* rowFor(QQuickItem* list, const QString& rowName, const QString& path) {
  for (QQuickItem* row : rowsMade(list, rowName)) {
    if (row->property("path").toString() == path) return row;
  }
  return nullptr;
}

// Accepts null and answers false for it, so a wait can pass in the result of a lookup that has not
// succeeded yet.
bool shownInWindow(QQuickItem* item) {
  for (QQuickItem* i = item; i; i = i->parentItem()) {
    if (!i->isVisible()) return false;
  }
  return item != nullptr;
}

// Whether the whole row lies inside the list's view.
bool inView(QQuickItem* list, QQuickItem* row) {
  // Mapping into the list, not into its content, takes the scroll position into account: a row
  // scrolled above the top gets a negative y. The half pixel at both ends allows for fractional
  // positions. Only the vertical extent is checked.
  const QPointF top = row->mapToItem(list, QPointF(0, 0));
  return top.y() >= -0.5 && top.y() + row->height() <= list->height() + 0.5;
}

// Scene coordinates are what the simulated mouse clicks expect for the window. The item must
// already be laid out and scrolled into view, or the click lands elsewhere.
QPoint centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

class FileListsTest : public ::testing::Test {
 protected:
  FileListsTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat) {
    // The shared thumbnail service and the settings value are in place before a test can make a
    // window.
    ThumbnailService::setShared(&thumbnails_);
    settings_.setValue("tindrel.desktop.welcome.v2", true);
    // From here on every file address opened through the desktop services goes to the recorder, so
    // no test starts a real viewer or file manager.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "open");
  }
  ~FileListsTest() override {
    // The handler and the shared service point at members of this fixture. Both are withdrawn here
    // because the members are destroyed right after this body.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ThumbnailService::setShared(nullptr);
  }

  // Each file in a folder of its own, so a reveal names the row it came from. Nothing is written:
  // the rows show a file that is gone as they show any other.
  QStringList files(int count, const char* extension = "jpg") const {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
      // The number fills both places marked %1, so index 7 gives /card/00007/IMG_00007.jpg. The
      // arguments apply to the literal alone, before it is joined to the folder, so a percent sign
      // in the temporary path is left as it is. Five digits keep the paths unique for the counts
      // used here.
      paths << QString::fromStdString(dir_.path().string()) + QStringLiteral("/card/%1/IMG_%1.%2")
                                                                  .arg(i, 5, 10, QLatin1Char('0'))
                                                                  .arg(QLatin1String(extension));
    }
    return paths;
  }

 public:
  // Public because the free function that fills the Activity page calls it too. Each call makes a
  // new id, so a caller has to keep the record to select it later.
  static controller::MacTransferRecord recordOf(const QStringList& paths) {
    controller::MacTransferRecord record{QUuid::createUuid(),
                                         std::chrono::system_clock::now(),
                                         QStringLiteral("Wireless"),
                                         QStringLiteral("Receive"),
                                         {},
                                         {}};
    // Names and addresses are added in step, so the same index in both lists means the same file.
    for (const QString& path : paths) {
      record.names << QFileInfo(path).fileName();
      record.files << QUrl::fromLocalFile(path);
    }
    return record;
  }

 protected:
  std::unique_ptr<WindowHost> makeHost() {
    auto host = std::make_unique<WindowHost>(&port_, nullptr, &settings_, &thumbnails_);
    // The local network port is handed over before the window is shown, so the first frame already
    // has it.
    host->setLocalNetwork(&local_);
    host->show();
    // A function that returns a value cannot use the asserting form, so a window that never
    // appears is reported here and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host->window()));
    // With reduced motion set, the tests have less animation to wait out before they look at
    // positions.
    host->presenter()->setReducedMotion(true);
    return host;
  }

  // The list named `listName`, once shown with its rows made.
  static QQuickItem* shownList(WindowHost& host, const QString& listName, const QString& rowName) {
    QQuickItem* list = nullptr;
    // The visibility check comes first because it copes with a list not found yet, while counting
    // rows needs a real one. When the wait runs out, the last lookup is still returned, so null
    // tells the caller that the list was not there at all.
    waitUntil([&] {
      list = findIn(host.window()->contentItem(), listName);
      // A list view makes its rows as the window lays it out for a frame.
      return shownInWindow(list) && rowsMade(list, rowName).size() >= 6;
    });
    return list;
  }

  // The folder is declared before the settings because the settings file's path is built from it,
  // and members are made in this order. They are destroyed in reverse, so the folder outlives the
  // settings stored in it.
  testing::TempDir dir_;
  QSettings settings_;
  ThumbnailService thumbnails_;
  PlainTransferPort port_;
  PlainLocalNetworkPort local_;
  OpenedUrls opened_;
};

// Shows one entry of `paths` selected on the Activity page.
void showActivityEntry(PlainTransferPort& port, WindowHost& host, const QStringList& paths) {
  const controller::MacTransferRecord record = FileListsTest::recordOf(paths);
  Values values;
  values.records = {record};
  // The record is in the port before the page selects it by id. The id is written without braces,
  // the form the selection is given here.
  port.setValues(values);
  host.presenter()->setPage(QStringLiteral("Activity"));
  host.presenter()->pages()->activity()->select(record.id.toString(QUuid::WithoutBraces));
}

void showSendPane(PlainTransferPort& port, WindowHost& host, const QStringList& paths) {
  Values values;
  // With local network mode off, the files come from the transfer port. The connected panel's case
  // turns it on and fills the other port instead.
  values.localNetworkMode = false;
  values.wirelessRequiresPlan = false;
  values.selectedFiles = paths;
  port.setValues(values);
  host.presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
}

// One list to test: where its rows are found and how to fill it. Both names are the object names
// set in the window's items, and the text in what only labels failures.
struct ListCase {
  const char* what;
  const char* listName;
  const char* rowName;
  const char* extension;
  // Puts `paths` in the list and shows its page.
  std::function<void(PlainTransferPort&, PlainLocalNetworkPort&, WindowHost&, const QStringList&)>
      show;
};

// Joins the shared fixture with a parameter, so the same test body runs once for each list in the
// table below.
class ManyFilesTest : public FileListsTest, public ::testing::WithParamInterface<ListCase> {};

// Fault: every list built one full row per file, at once: ten thousand files held the window for
// seconds and took over a gigabyte.
TEST_P(ManyFilesTest, AListOfManyFilesMakesOnlyAWindowsWorthOfRowsAndReachesTheLast) {
  // The steps are the same for every list: fill it, compare the count it reports with the rows
  // really made, then jump to the end and compare again.
  const ListCase& list = GetParam();
  const QStringList paths = files(kManyFiles, list.extension);
  auto host = makeHost();
  list.show(port_, local_, *host, paths);
  QQuickItem* view = shownList(*host, list.listName, list.rowName);
  ASSERT_TRUE(view) << list.what;
  // The list knows about all 5,000 files even though it makes rows for few of them. Without this
  // check a list cut short would pass the limit below.
  EXPECT_EQ(view->property("count").toInt(), kManyFiles) << list.what;
  const auto madeCount = [&] {
    // Rows the list let go of are deleted later; counted only once gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rowsMade(view, list.rowName).size();
  };
  // The lower bound keeps the upper one honest: a list with no rows at all would also stay under
  // 24.
  EXPECT_GE(madeCount(), 6) << list.what;
  EXPECT_LE(madeCount(), kMostRowsMade) << list.what;
  ASSERT_TRUE(rowFor(view, list.rowName, paths.first())) << list.what;

  // Scrolled to its end, the list shows the last file, and still holds only a window's worth.
  QMetaObject::invokeMethod(view, "positionViewAtEnd");
  // Finding the last row is not enough, as a list also makes rows just outside its view; it has to
  // lie wholly inside. The lookup is repeated on each try because the row only comes to exist
  // after the jump.
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* last = rowFor(view, list.rowName, paths.last());
    return last && inView(view, last);
  })) << list.what;
  EXPECT_LE(madeCount(), kMostRowsMade) << list.what;
}

// Two cases look for the same object names but fill different ports, so each covers its own source
// of chosen files. The tests are named by index because the descriptions hold spaces and
// apostrophes, which test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    EveryFileList, ManyFilesTest,
    ::testing::Values(
        ListCase{"the selected history entry", "macHistoryFiles", "macHistoryFile", "jpg",
                 [](PlainTransferPort& port, PlainLocalNetworkPort&, WindowHost& host,
                    const QStringList& paths) { showActivityEntry(port, host, paths); }},
        ListCase{"the send pane's chosen files", "macSelectedFiles", "macSelectedFile", "jpg",
                 [](PlainTransferPort& port, PlainLocalNetworkPort&, WindowHost& host,
                    const QStringList& paths) { showSendPane(port, host, paths); }},
        ListCase{"the cable packages ready to copy", "macReadyPackages", "macReadyPackage",
                 "tindrel",
                 [](PlainTransferPort& port, PlainLocalNetworkPort&, WindowHost& host,
                    const QStringList& paths) {
                   Values values;
                   values.localNetworkMode = false;
                   // Packages have a list of their own in the values, separate from the selected
                   // files, and show on the cable page.
                   values.packageFiles = paths;
                   port.setValues(values);
                   host.presenter()->showTransfer(QStringLiteral("Cable"), QStringLiteral("Send"));
                 }},
        ListCase{"the connected panel's chosen files", "macSelectedFiles", "macSelectedFile", "jpg",
                 [](PlainTransferPort& port, PlainLocalNetworkPort& local, WindowHost& host,
                    const QStringList& paths) {
                   Values values;
                   values.localNetworkMode = true;
                   values.wirelessRequiresPlan = false;
                   port.setValues(values);
                   // The linked state is made of both codes and the receive switch. The mode
                   // itself is set on the transfer port above, so both ports have to be filled
                   // before the page is shown.
                   PlainLocalNetworkPort::Values linked;
                   linked.wirelessPeerCode = kLinkedCode;
                   linked.wirelessReceiveCode = kLinkedCode;
                   linked.wirelessReceiveEnabled = true;
                   linked.selectedFiles = paths;
                   local.setValues(linked);
                   host.presenter()->showTransfer(QStringLiteral("Wireless"),
                                                  QStringLiteral("Send"));
                 }},
        ListCase{"the files received from a linked device", "macReceivedFileList",
                 "macReceivedFile", "jpg",
                 [](PlainTransferPort& port, PlainLocalNetworkPort& local, WindowHost& host,
                    const QStringList& paths) {
                   Values values;
                   values.localNetworkMode = true;
                   values.wirelessRequiresPlan = false;
                   port.setValues(values);
                   PlainLocalNetworkPort::Values linked;
                   linked.wirelessPeerCode = kLinkedCode;
                   linked.wirelessReceiveCode = kLinkedCode;
                   linked.wirelessReceiveEnabled = true;
                   // Received files go in as restored files; the page shown is still the wireless
                   // send page.
                   linked.restoredFiles = paths;
                   local.setValues(linked);
                   host.presenter()->showTransfer(QStringLiteral("Wireless"),
                                                  QStringLiteral("Send"));
                 }}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::to_string(info.index); });

// The menu item named `text` of the row's context menu, opened by a right click.
QQuickItem* menuItem(QQuickWindow* window, QQuickItem* row, const QString& text) {
  // Clicks once and then only polls, since another right click could disturb the menu that is
  // opening. The row must be in view for the click to hit it. Null comes back when no open menu
  // offers the text in time.
  QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centreOf(row));
  QQuickItem* found = nullptr;
  waitUntil([&] {
    // A menu is an object, not a visual item, so it is searched for among the row's object
    // children; its entries are then found by walking its content item.
    for (QObject* menu : row->findChildren<QObject*>(QStringLiteral("macFileRowMenu"))) {
      auto* content = menu->property("contentItem").value<QQuickItem*>();
      // A menu that exists but is not fully open is passed over, so an entry is only returned once
      // it can be triggered.
      if (!content || !menu->property("opened").toBool()) continue;
      // The lambda calls itself, which needs a named function type; with auto it could not refer
      // to itself.
      const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("macFileRowMenuItem") &&
            item->property("text").toString() == text) {
          found = item;
        }
        for (QQuickItem* child : item->childItems()) walk(child);
      };
      walk(content);
    }
    return found != nullptr;
  });
  return found;
}

// Each row acts on its own file, also one far down a long list that was made as it scrolled in.
TEST_F(FileListsTest, ARowFarDownTheSelectedEntryOpensRevealsAndSavesItsOwnFile) {
  const QStringList paths = files(2'000);
  auto host = makeHost();
  showActivityEntry(port_, *host, paths);
  QQuickItem* view =
      shownList(*host, QStringLiteral("macHistoryFiles"), QStringLiteral("macHistoryFile"));
  ASSERT_TRUE(view);
  // First, middle and last of 2,000: the first needs no scrolling, the others get rows only once
  // the list has moved to them.
  for (const int index : {0, 1'234, 1'999}) {
    SCOPED_TRACE(index);
    const QString path = paths.at(index);
    QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, index),
                              Q_ARG(int, 1 /* ListView.Center */));
    QQuickItem* row = nullptr;
    // Waiting for the row to be in view matters for the clicks that follow, as they go to a place
    // in the window and not to the item itself.
    ASSERT_TRUE(waitUntil([&] {
      row = rowFor(view, QStringLiteral("macHistoryFile"), path);
      return row && inView(view, row);
    }));
    // Emptied before each action, so the wait below can only be ended by this row's own address.
    opened_.urls.clear();
    QQuickItem* open = findIn(row, QStringLiteral("macOpenTransferFile"));
    ASSERT_TRUE(open);
    QTest::mouseClick(host->window(), Qt::LeftButton, Qt::NoModifier, centreOf(open));
    ASSERT_TRUE(waitUntil([&] { return !opened_.urls.isEmpty(); }))
        << "clicked at " << centreOf(open).x() << "," << centreOf(open).y() << " in "
        << host->window()->width() << "x" << host->window()->height();
    EXPECT_EQ(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(path)});

    opened_.urls.clear();
    QQuickItem* reveal = menuItem(host->window(), row, QStringLiteral("Show in Folder"));
    ASSERT_TRUE(reveal);
    QMetaObject::invokeMethod(reveal, "triggered");
    ASSERT_TRUE(waitUntil([&] { return !opened_.urls.isEmpty(); }));
    // Revealing opens the folder that holds the file. As each file has its own, index 1,234 has to
    // give the folder 01234 and a neighbour's row would give another.
    EXPECT_EQ(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).absolutePath())});

    QQuickItem* save = menuItem(host->window(), row, QStringLiteral("Save As…"));
    ASSERT_TRUE(save);
    QMetaObject::invokeMethod(save, "triggered");
    // Saving goes to the port as a request and never through the desktop services. It is checked
    // without a wait, so triggering the entry has to reach the port at once.
    EXPECT_EQ(port_.requests().last(), QStringLiteral("saveFileAs ") + path);
  }
}

TEST_F(FileListsTest, AChosenFileFarDownTheSendPaneIsRemovedByItsOwnRow) {
  const QStringList paths = files(3'000);
  auto host = makeHost();
  showSendPane(port_, *host, paths);
  QQuickItem* view =
      shownList(*host, QStringLiteral("macSelectedFiles"), QStringLiteral("macSelectedFile"));
  ASSERT_TRUE(view);
  const QString path = paths.at(2'500);
  QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, 2'500), Q_ARG(int, 1));
  QQuickItem* row = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    row = rowFor(view, QStringLiteral("macSelectedFile"), path);
    return row && inView(view, row);
  }));
  QQuickItem* remove = findIn(row, QStringLiteral("macFileRowRemove"));
  ASSERT_TRUE(remove);
  QTest::mouseClick(host->window(), Qt::LeftButton, Qt::NoModifier, centreOf(remove));
  // The count falling from 3,000 to 2,999 shows that the list followed the removal. Comparing the
  // whole request list then proves that this file was named and that nothing else was asked for.
  ASSERT_TRUE(waitUntil([&] { return view->property("count").toInt() == 2'999; }));
  EXPECT_EQ(port_.requests(), QStringList{QStringLiteral("removeSelectedFile ") + path});
}

// The keyboard reaches every file: each Tab into a row not yet in view scrolls it in.
TEST_F(FileListsTest, TabWalksThroughTheRowsBeyondTheFirstWindowAndScrollsEachIntoView) {
  const QStringList paths = files(1'000);
  auto host = makeHost();
  showActivityEntry(port_, *host, paths);
  QQuickItem* view =
      shownList(*host, QStringLiteral("macHistoryFiles"), QStringLiteral("macHistoryFile"));
  ASSERT_TRUE(view);
  QQuickItem* first = rowFor(view, QStringLiteral("macHistoryFile"), paths.first());
  ASSERT_TRUE(first);
  // Starts on the first row's open button, the first of its two stops, which the count at the end
  // relies on.
  findIn(first, QStringLiteral("macOpenTransferFile"))->forceActiveFocus(Qt::TabFocusReason);
  // Two stops a row (open and information): forty rows on, far past the six in view.
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(host->window(), Qt::Key_Tab);
    QQuickItem* focused = host->window()->activeFocusItem();
    ASSERT_TRUE(focused);
    // Focus sits on a button inside a row, so the walk goes up to the enclosing row. Running out
    // of parents means that focus has left the list.
    QQuickItem* row = focused;
    while (row && row->objectName() != QLatin1String("macHistoryFile")) row = row->parentItem();
    ASSERT_TRUE(row) << "Tab " << i << " left the list";
    ASSERT_TRUE(waitUntil([&] { return inView(view, row); })) << "Tab " << i;
  }
  QQuickItem* row = host->window()->activeFocusItem();
  while (row && row->objectName() != QLatin1String("macHistoryFile")) row = row->parentItem();
  ASSERT_TRUE(row);
  // From the open button of row 0, Tab 1 reaches its information button and Tab 2 the open button
  // of row 1. Eighty presses at two a row therefore end on row 40. A skipped or repeated row would
  // end elsewhere.
  EXPECT_EQ(row->property("path").toString(), paths.at(40));
}

// Fault: while the history was still being read at start, the pages said "No transfers yet".
TEST_F(FileListsTest, WhileTheHistoryIsReadThePagesClaimNoEmptyHistory) {
  Values reading;
  reading.historyReady = false;
  // Set before the window is made, so there is no moment in which it could show a finished, empty
  // history.
  port_.setValues(reading);
  auto host = makeHost();
  QQuickItem* homeActivity = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    homeActivity = findIn(host->window()->contentItem(), QStringLiteral("macHomeActivity"));
    return shownInWindow(homeActivity);
  }));
  EXPECT_EQ(host->presenter()->pages()->recentActivityTitle(), QStringLiteral("Loading history…"));
  host->presenter()->setPage(QStringLiteral("Activity"));
  QQuickItem* loading = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    loading = findIn(host->window()->contentItem(), QStringLiteral("macHistoryLoading"));
    return shownInWindow(loading);
  }));
  // The empty notice has to exist while hidden. That makes the check below about its visibility,
  // and lets the same item be watched once reading ends.
  QQuickItem* empty = findIn(host->window()->contentItem(), QStringLiteral("macHistoryEmpty"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(shownInWindow(empty));

  // Only the ready flag changes and the records stay empty, so the switch from loading to empty
  // can come from nothing else.
  Values read = reading;
  read.historyReady = true;
  port_.setValues(read);
  ASSERT_TRUE(waitUntil([&] { return shownInWindow(empty); }));
  EXPECT_FALSE(shownInWindow(loading));
  EXPECT_EQ(host->presenter()->pages()->recentActivityTitle(), QStringLiteral("No transfers yet"));
}

// The history's list model says when the history read at start is in place, once; an empty list
// before that is no claim that there were no transfers.
TEST(RecordListReadyTest, TheListTurnsReadyOnceWhenTheHistoryIsInPlace) {
  controller::TransferRecordListModel records;
  int announced = 0;
  // The lambda runs directly inside the emit, so the count is right as soon as a call returns and
  // no event loop is needed.
  QObject::connect(&records, &controller::TransferRecordListModel::readyChanged,
                   [&] { ++announced; });
  // The state is read both through the method and by property name, because a page binds to the
  // name.
  EXPECT_FALSE(records.ready());
  EXPECT_FALSE(records.property("ready").toBool());
  (void)records.replaceRecords({});
  EXPECT_FALSE(records.ready());
  // The second call must change nothing: the list stays ready and the count stays at one.
  records.markReady();
  records.markReady();
  EXPECT_TRUE(records.property("ready").toBool());
  EXPECT_EQ(announced, 1);
}

}  // namespace file_lists
}  // namespace tindrel::app

#include "FileListsTest.moc"
