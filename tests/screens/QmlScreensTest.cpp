#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <QTimer>

#include "app/AppTestSupport.h"
#include "screens/ActiveTransferView.h"
#include "screens/Codes.h"
#include "screens/ScreenHarness.h"
#include "screens/SetupView.h"

namespace tindrel::screens {
namespace {

using namespace std::chrono_literals;
using testing::ScreenHarness;

// The page as its host binds it: the QR popover's flag is the host's, asked for by the page.
const QString kSetupPage = QStringLiteral(
    "TransferSetupPage { id: setupPage; Layout.fillWidth: true\n"
    "  onShowingCodeQRRequested: (showing) => setupPage.showingCodeQR = showing }");

void click(QQuickItem* item) {
  ASSERT_TRUE(item);
  QMetaObject::invokeMethod(item, "clicked");
}

TEST(QmlScreensTest, SetupPageCableSendEnablesPrepareOnceFilesAndCodeAreThere) {
  ScreenHarness h(kSetupPage, 1000, 760);
  ASSERT_TRUE(h.window()) << h.error().toStdString();
  ASSERT_TRUE(h.waitForExposed());
  auto* setup = h.object<SetupView>();
  ASSERT_TRUE(setup);
  setup->setProperty("method", "Cable");
  EXPECT_TRUE(h.shown("macDirectionPicker"));
  EXPECT_TRUE(h.shown("macSendPane"));
  EXPECT_FALSE(h.shown("macReceiveCard"));
  EXPECT_EQ(h.text("macSendFiles"), "Prepare packages");
  EXPECT_FALSE(h.find("macSendFiles")->isEnabled());
  setup->setProperty("hasSelection", true);
  setup->setProperty("sendCode", QString::fromStdString(testcodes::kCableCode));
  EXPECT_TRUE(h.find("macSendFiles")->isEnabled());
  setup->setProperty("busy", true);
  EXPECT_FALSE(h.find("macSendFiles")->isEnabled());
}

TEST(QmlScreensTest, SetupPageLocalNetworkGateShowsPromptWithoutDirectionPicker) {
  ScreenHarness h(kSetupPage, 1000, 760);
  ASSERT_TRUE(h.window()) << h.error().toStdString();
  auto* setup = h.object<SetupView>();
  setup->setProperty("wirelessRequiresPlan", true);
  setup->setProperty("wirelessRestoreFailed", true);
  EXPECT_TRUE(h.shown("macLinkAccountPrompt"));
  EXPECT_FALSE(h.shown("macDirectionPicker"));
  EXPECT_FALSE(h.shown("macSendPane"));
  EXPECT_TRUE(h.shown("macCheckForFiles"));
}

TEST(QmlScreensTest, ReceiveCardOffersCreateThenShowsCodeAndQR) {
  ScreenHarness h(kSetupPage, 1000, 760);
  ASSERT_TRUE(h.window()) << h.error().toStdString();
  ASSERT_TRUE(h.waitForExposed());
  auto* setup = h.object<SetupView>();
  setup->setProperty("hasRelay", true);
  setup->setProperty("direction", "Receive");
  EXPECT_TRUE(h.shown("macReceiveCard"));
  EXPECT_TRUE(h.shown("macCreatePairingCode"));
  EXPECT_FALSE(h.shown("macCopyPairingCode"));

  QQuickItem* page = h.find(QStringLiteral("macTransferSetupPage"));
  ASSERT_TRUE(page);
  page->setProperty("receiveCode", QString::fromStdString(testcodes::kRelayCode));
  EXPECT_FALSE(h.shown("macCreatePairingCode"));
  EXPECT_TRUE(h.shown("macCheckForFiles"));
  EXPECT_EQ(h.text("macReceivePairingCode").toStdString(), testcodes::kRelayCode);
  click(h.find("macShowPairingQR"));
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return h.shown("macPairingQRImage"); }));
  EXPECT_FALSE(h.shown("macPairingQRFallback"));
}

TEST(QmlScreensTest, PairingQRViewFallsBackForAnOverLongCode) {
  ScreenHarness h(QStringLiteral("PairingQRView { code: \"%1\" }").arg(QString(3000, 'A')), 400,
                  400);
  ASSERT_TRUE(h.window()) << h.error().toStdString();
  EXPECT_TRUE(h.shown("macPairingQRFallback"));
  EXPECT_FALSE(h.shown("macPairingQRImage"));
}

const QString kActiveScreen = QStringLiteral(
    "ActiveTransferView { id: transfer; sourceFiles: [\"/tmp/a.txt\", \"/tmp/b.txt\"] }\n"
    "ActiveTransferScreen { view: transfer; Layout.fillWidth: true }");

TEST(QmlScreensTest, ActiveTransferScreenRunsThenEnds) {
  ScreenHarness h(kActiveScreen, 1000, 760);
  ASSERT_TRUE(h.window()) << h.error().toStdString();
  auto* view = h.object<ActiveTransferView>();
  ASSERT_TRUE(view);
  // Before the first snapshot: the preparing bar, no percent, one queued row per file.
  EXPECT_TRUE(h.shown("macPreparingTransferProgress"));
  EXPECT_FALSE(h.shown("macOverallTransferPercent"));
  EXPECT_EQ(h.text("macFileTransferState"), "Queued");
  EXPECT_EQ(h.text("macActiveTransferTitle"), "Sending files");
  EXPECT_TRUE(h.shown("macCancelTransfer"));
  EXPECT_FALSE(h.shown("macFinishTransfer"));

  view->setSnapshot(testing::snapshot({{"a.txt", 400, 500, false}, {"b.txt", 0, 500, false}}));
  EXPECT_TRUE(h.shown("macOverallTransferProgress"));
  EXPECT_EQ(h.text("macOverallTransferPercent"), "40%");

  view->setOutcome("stopped");
  EXPECT_EQ(h.text("macActiveTransferTitle"), "Transfer stopped");
  EXPECT_TRUE(h.shown("macFinishTransfer"));
  EXPECT_FALSE(h.shown("macCancelTransfer"));
  EXPECT_EQ(h.text("macFileTransferState"), "Stopped");
}

// Nothing on the screen runs a timer: the time left is taken whenever it is read, which is
// whenever the model publishes a change.
TEST(QmlScreensTest, TimeLeftIsTakenWhenReadAndNoTimerRuns) {
  ActiveTransferView view;
  const auto start = std::chrono::system_clock::time_point(1000s);
  std::int64_t nowSeconds = 1010;
  view.setClock(
      [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(nowSeconds)); });
  view.setStarted(start);
  view.setSnapshot(testing::snapshot({{"a.txt", 400, 1000, false}}));
  EXPECT_EQ(view.timeLeftText(), "About 15 sec left");
  nowSeconds = 1020;
  EXPECT_EQ(view.timeLeftText(), "About 30 sec left");
  // Fault pinned: a one-second timer rebuilt every row and asked the disk about each restored file.
  EXPECT_TRUE(view.findChildren<QTimer*>().isEmpty());

  view.setOutcome("finished");
  EXPECT_EQ(view.timeLeftText(), "");
}

TEST(QmlScreensTest, ReceiveRowsShowRestoredFilesAndPackagesByName) {
  ActiveTransferView view;
  view.setDirection("Receive");
  auto progress = testing::snapshot({{"kept.txt", 5, 5, true},
                                     {"gone.txt", 5, 5, true},
                                     {"pending.txt", 0, 5, false},
                                     {"", 0, 5, false}});
  progress.files[0].restoredFile = "/restored/kept.txt";
  progress.files[1].restoredFile = "/restored/gone.txt";
  std::vector<std::filesystem::path> asked;
  view.setFileExists([&](const std::filesystem::path& p) {
    asked.push_back(p);
    return p == "/restored/kept.txt";
  });
  view.setSnapshot(progress);
  // The disk is asked about a restored file only when its row is asked for.
  EXPECT_TRUE(asked.empty());
  ASSERT_EQ(view.rowCount(), 4);
  const FileProgressRow kept = view.row(0);
  const FileProgressRow gone = view.row(1);
  const FileProgressRow pending = view.row(2);
  const FileProgressRow unnamed = view.row(3);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(kept.shownPath, "/restored/kept.txt");
  EXPECT_EQ(kept.progressName, "kept.txt");
  EXPECT_EQ(gone.shownPath, "");
  EXPECT_EQ(gone.state, "File unavailable");
  EXPECT_EQ(pending.name, "pending.txt");
  EXPECT_EQ(pending.percent, "0%");
  // Nothing names the fourth file: the package row counts it, the progress label says "file 4".
  EXPECT_EQ(unnamed.name, "Encrypted package 4");
  EXPECT_EQ(unnamed.progressName, "file 4");
}

// The list model follows the view: a snapshot with more entries adds rows, one with fewer takes
// them away, and the rows answer by role as the screen's delegates read them.
TEST(QmlScreensTest, FileRowsModelFollowsTheSnapshot) {
  ActiveTransferView view;
  view.setSourceFiles({"/tmp/a.txt"});
  QAbstractItemModel* rows = view.files();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rowCount(), 1);
  view.setSnapshot(
      testing::snapshot({{"a.txt", 1, 2, false}, {"b.txt", 0, 2, false}, {"c.txt", 0, 2, false}}));
  ASSERT_EQ(rows->rowCount(), 3);
  const auto role = [&](const char* name) { return rows->roleNames().key(name); };
  EXPECT_EQ(rows->data(rows->index(0, 0), role("name")).toString(), "a.txt");
  EXPECT_EQ(rows->data(rows->index(0, 0), role("percent")).toString(), "50%");
  EXPECT_EQ(rows->data(rows->index(2, 0), role("stateText")).toString(), "Queued");
  EXPECT_EQ(rows->data(rows->index(2, 0), role("progressName")).toString(), "c.txt");
  view.setSnapshot(std::nullopt);
  EXPECT_EQ(rows->rowCount(), 1);
}

}  // namespace
}  // namespace tindrel::screens

namespace tindrel::screens {
namespace {

// The snapshot crosses from the port into the screen as a map: nothing may be lost on the way.
TEST(ProgressMapTest, ASnapshotSurvivesTheMapAndNoneStaysNone) {
  auto progress = testing::snapshot({{"a.txt", 400, 500, false}, {"b.txt", 5, 5, true}});
  progress.phase = "Uploading";
  progress.files[1].restoredFile = "/restored/b.txt";
  const QVariantMap map = progressToMap(progress);
  const auto back = progressFromMap(map);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->phase, progress.phase);
  ASSERT_EQ(back->files.size(), 2u);
  for (std::size_t i = 0; i < back->files.size(); ++i) {
    EXPECT_EQ(back->files[i].name, progress.files[i].name);
    EXPECT_EQ(back->files[i].phase, progress.files[i].phase);
    EXPECT_EQ(back->files[i].completedBytes, progress.files[i].completedBytes);
    EXPECT_EQ(back->files[i].totalBytes, progress.files[i].totalBytes);
    EXPECT_EQ(back->files[i].isComplete, progress.files[i].isComplete);
    EXPECT_EQ(back->files[i].restoredFile, progress.files[i].restoredFile);
  }
  EXPECT_TRUE(progressToMap(std::nullopt).isEmpty());
  EXPECT_FALSE(progressFromMap(QVariantMap{}));
  // An empty snapshot is still a snapshot: the screen shows no entries, not "no snapshot".
  EXPECT_TRUE(progressFromMap(progressToMap(formats::TindrelTransferProgress{})));
}

// A port hands the screen its shared snapshot: the screen keeps that one, never a copy, and an
// equal snapshot announces nothing.
TEST(ProgressMapTest, TheScreenKeepsASharedSnapshotWithoutCopying) {
  ActiveTransferView view;
  const SharedProgress shared = std::make_shared<const formats::TindrelTransferProgress>(
      testing::snapshot({{"a.txt", 400, 1000, false}}));
  view.setProperty("progress", progressValue(shared));
  EXPECT_EQ(view.progress().value<SharedProgress>().get(), shared.get());
  EXPECT_EQ(view.overallPercent(), "40%");
  int changes = 0;
  QObject::connect(&view, &ActiveTransferView::changed, [&] { ++changes; });
  view.setProperty(
      "progress", progressValue(std::make_shared<const formats::TindrelTransferProgress>(*shared)));
  EXPECT_EQ(changes, 0);
  view.setProperty("progress", progressValue(nullptr));
  EXPECT_FALSE(view.hasEntries());
  EXPECT_EQ(changes, 1);
}

TEST(ProgressMapTest, TheScreenTakesTheMapAndTheStartTime) {
  ActiveTransferView view;
  const auto start = std::chrono::system_clock::time_point(1000s);
  view.setClock([&] { return start + 10s; });
  view.setProperty("started", QDateTime::fromMSecsSinceEpoch(1'000'000));
  view.setProperty("progress", progressToMap(testing::snapshot({{"a.txt", 400, 1000, false}})));
  EXPECT_EQ(view.overallPercent(), "40%");
  EXPECT_EQ(view.timeLeftText(), "About 15 sec left");
  view.setProperty("progress", QVariantMap{});
  EXPECT_FALSE(view.hasEntries());
}

}  // namespace
}  // namespace tindrel::screens
