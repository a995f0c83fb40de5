#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "app/AppTestSupport.h"
#include "screens/ActiveTransferView.h"
#include "screens/Codes.h"
#include "screens/ScreenHarness.h"
#include "screens/SetupView.h"

namespace tindrel::screens {
namespace {

using namespace std::chrono_literals;
using testing::ScreenHarness;

const QString kSetupPage = QStringLiteral("TransferSetupPage { Layout.fillWidth: true }");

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
  EXPECT_TRUE(h.shown("macRetryOpeningFiles"));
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

// Fault pinned: the time left stood still between snapshots, since nothing re-evaluated it.
TEST(QmlScreensTest, TimeLeftIsRefreshedWithoutNewSnapshots) {
  ActiveTransferView view;
  const auto start = std::chrono::system_clock::time_point(1000s);
  std::int64_t nowSeconds = 1010;
  view.setClock([&] { return std::chrono::system_clock::time_point(std::chrono::seconds(nowSeconds)); });
  view.setStarted(start);
  view.setSnapshot(testing::snapshot({{"a.txt", 400, 1000, false}}));
  EXPECT_EQ(view.timeLeftText(), "About 15 sec left");
  int changes = 0;
  QObject::connect(&view, &ActiveTransferView::changed, [&] { ++changes; });
  nowSeconds = 1020;
  EXPECT_TRUE(tindrel::testing::waitUntil([&] { return changes > 0; }, 10s));
  EXPECT_EQ(view.timeLeftText(), "About 30 sec left");

  view.setOutcome("finished");
  EXPECT_EQ(view.timeLeftText(), "");
}

TEST(QmlScreensTest, ReceiveRowsShowRestoredFilesAndPackagesByName) {
  ActiveTransferView view;
  view.setDirection("Receive");
  auto progress = testing::snapshot({{"kept.txt", 5, 5, true}, {"gone.txt", 5, 5, true},
                                     {"pending.txt", 0, 5, false}});
  progress.files[0].restoredFile = "/restored/kept.txt";
  progress.files[1].restoredFile = "/restored/gone.txt";
  view.setFileExists([](const std::filesystem::path& p) { return p == "/restored/kept.txt"; });
  view.setSnapshot(progress);
  const QVariantList rows = view.rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].toMap()["shownPath"].toString(), "/restored/kept.txt");
  EXPECT_EQ(rows[1].toMap()["shownPath"].toString(), "");
  EXPECT_EQ(rows[1].toMap()["state"].toString(), "File unavailable");
  EXPECT_EQ(rows[2].toMap()["name"].toString(), "pending.txt");
  EXPECT_EQ(rows[2].toMap()["percent"].toString(), "0%");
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
