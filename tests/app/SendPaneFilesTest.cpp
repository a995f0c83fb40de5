#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;
using Values = PlainTransferPort::Values;

QQuickItem* findIn(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findIn(child, name)) return found;
  }
  return nullptr;
}

// What shows the chosen-files list's rows unlaid: a row not as wide as the list, a row over the
// one above it, a row missing. Empty when the three rows stand one under another.
QStringList unlaidRows(QQuickItem* column) {
  QStringList faults;
  double bottom = -1;
  int rows = 0;
  // The list view's rows stand in its content item, in the order they were made.
  auto* content = column->property("contentItem").value<QQuickItem*>();
  if (!content) return {QStringLiteral("no content item")};
  QList<QQuickItem*> made = content->childItems();
  std::sort(made.begin(), made.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
  for (QQuickItem* row : made) {
    if (!row->isVisible() || !row->inherits("QQuickRectangle")) continue;
    if (column->width() < 1 || std::abs(row->width() - column->width()) > 0.5) {
      faults << QStringLiteral("a row %1 wide in a column %2 wide")
                    .arg(row->width())
                    .arg(column->width());
    }
    if (row->y() < bottom) faults << QStringLiteral("a row at %1 over the one above").arg(row->y());
    bottom = row->y() + row->height();
    ++rows;
  }
  if (rows != 3) faults << QStringLiteral("%1 rows").arg(rows);
  return faults;
}

// The send pane's chosen files in the real window, their states given through the plain port as
// the screenshot check gives them.
class SendPaneFilesTest : public ::testing::Test {
 protected:
  SendPaneFilesTest()
      : settings_(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat) {
    ThumbnailService::setShared(&thumbnails_);
    settings_.setValue("tindrel.desktop.welcome.v2", true);
    for (const char* name : {"Holiday photos.zip", "Budget 2026.xlsx", "notes.txt"}) {
      const QString path = QString::fromStdString((dir_ / name).string());
      QFile file(path);
      file.open(QIODevice::WriteOnly);
      file.write(QByteArray(120'000, 'x'));
      files_ << path;
    }
  }
  ~SendPaneFilesTest() override { ThumbnailService::setShared(nullptr); }

  testing::TempDir dir_;
  QSettings settings_;
  ThumbnailService thumbnails_;
  PlainTransferPort port_;
  QStringList files_;
};

// Fault: hidden while the files went and shown again with a check's busy state, in the frame the
// window was resized, the column kept its three new rows stacked at its top and zero wide.
TEST_F(SendPaneFilesTest, ChosenFilesStayLaidOutThroughEveryChangeOfState) {
  Values relay;
  relay.localNetworkMode = false;
  relay.wirelessRequiresPlan = false;
  Values chosen = relay;
  chosen.selectedFiles = files_;
  chosen.sendCode = QStringLiteral("TD2R.ABCDEFGHJKMNPQRSTVWXYZ");
  Values busy = chosen;
  busy.busy = true;
  busy.progressText = QStringLiteral("Checking wireless allowance…");
  Values busyLater = busy;
  busyLater.progressText = QStringLiteral("Checking the receiver…");
  struct Step {
    const char* what;
    std::vector<Values> values;  // given one after another, with no frame between them
  };
  // After each step the window comes to 760x560 in the same frame, then to 1280x800.
  const std::vector<Step> steps{
      {"files chosen", {chosen}},
      {"a check starts", {busy}},
      {"the check reports", {busyLater}},
      {"the check ends", {chosen}},
      {"files gone, then busy with files", {relay, busy}},
      {"files gone, then files", {relay, chosen}},
      {"busy ends with no files, then files", {busy, relay, chosen}},
      {"the pane hidden, then busy with files", {Values{}, busy}},
      {"the pane hidden, then files", {Values{}, chosen}},
  };
  WindowHost host(&port_, nullptr, &settings_, &thumbnails_);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.window()));
  host.presenter()->setReducedMotion(true);
  host.presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
  // The fault came in some rounds only: which round, with the files' facts read off the GUI
  // thread, varied from run to run; every run met it within these.
  for (int round = 0; round < 6; ++round) {
    for (const Step& step : steps) {
      for (const Values& v : step.values) port_.setValues(v);
      for (const QSize size : {QSize(760, 560), QSize(1280, 800)}) {
        host.window()->resize(size);
        ASSERT_TRUE(waitUntil([&] { return host.window()->size() == size; }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QQuickItem* column = nullptr;
        ASSERT_TRUE(waitUntil([&] {
          column = findIn(host.window()->contentItem(), QStringLiteral("macSelectedFiles"));
          return column && column->isVisible();
        }));
        // Layouts place their rows as a frame is prepared.
        waitUntil(
            [&] {
              host.window()->grabWindow();
              return unlaidRows(column).isEmpty();
            },
            std::chrono::seconds(3));
        // The send button stands below the rows, not over them.
        QQuickItem* send = findIn(host.window()->contentItem(), QStringLiteral("macSendFiles"));
        ASSERT_TRUE(send);
        EXPECT_GE(send->mapToScene(QPointF(0, 0)).y() + 0.5,
                  column->mapToScene(QPointF(0, column->height())).y())
            << step.what << ", round " << round << ", at " << size.width() << "x" << size.height();
        EXPECT_EQ(unlaidRows(column).join(QStringLiteral("; ")).toStdString(), "")
            << step.what << ", round " << round << ", at " << size.width() << "x" << size.height();
      }
    }
  }
}

}  // namespace
}  // namespace tindrel::app
