// The active-transfer screen with a receive of 5,000 files: the time to its first frame, a scroll
// through the whole file list one frame at a time, a new progress snapshot of all 5,000 entries,
// and a row's info popover opened, each frame built, laid out and drawn on the GUI thread. The
// counter "longest_ms" is the longest the GUI thread was held for one frame: the goal is none over
// 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "QuickFrames.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/TempDir.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

namespace {

using namespace tindrel;

constexpr int kFiles = 5000;

using bench::findItem;
using bench::waitForFrame;

// A receive of kFiles files, each restored under `folder`, `done` bytes of 1,000 through.
QVariantMap receiveSnapshot(const QString& folder, qint64 done) {
  QVariantList files;
  files.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const QString name = QStringLiteral("received %1.txt").arg(i);
    files << QVariantMap{{"name", name},
                         {"phase", done >= 1000 ? "Restored" : "Receiving"},
                         {"completedBytes", std::min<qint64>(done, 1000)},
                         {"totalBytes", 1000},
                         {"isComplete", done >= 1000},
                         {"restoredFile", done >= 1000 ? folder + '/' + name : QString()}};
  }
  return {{"phase", "Receiving encrypted files"}, {"files", files}};
}

struct Session {
  testing::TempDir dir;
  QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
  app::ThumbnailService thumbnails;
  app::PlainTransferPort port;
  app::PlainTransferPort::Values idle;
  app::PlainTransferPort::Values shown;
  std::unique_ptr<app::WindowHost> host;

  Session() {
    const QString folder = QString::fromStdString(dir.path().string());
    for (int i = 0; i < kFiles; ++i) {
      QFile file(folder + QStringLiteral("/received %1.txt").arg(i));
      file.open(QIODevice::WriteOnly);
      file.write("a received file\n");
    }
    settings.setValue("tindrel.desktop.welcome.v2", true);
    app::ThumbnailService::setShared(&thumbnails);
    idle.localNetworkMode = false;
    idle.wirelessRequiresPlan = false;
    idle.activeMethod = QStringLiteral("Wireless");
    idle.activeDirection = QStringLiteral("Receive");
    idle.activeOutcome = QStringLiteral("finished");
    idle.activeStarted = QDateTime::currentDateTime().addSecs(-60);
    idle.transferProgress = receiveSnapshot(folder, 1000);
    shown = idle;
    shown.activeTransfer = true;
    shown.activeTransferId = QStringLiteral("bench");
    port.setValues(idle);
    host = std::make_unique<app::WindowHost>(&port, nullptr, &settings, &thumbnails);
    host->show();
    host->presenter()->setReducedMotion(true);
    host->presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
    waitForFrame(host->window());
  }
  ~Session() {
    host.reset();
    app::ThumbnailService::setShared(nullptr);
  }
};

void BM_ActiveTransferFirstFrame(benchmark::State& state) {
  Session session;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session.port.setValues(session.idle);
    waitForFrame(session.host->window());
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    session.port.setValues(session.shown);
    if (!waitForFrame(session.host->window())) {
      state.SkipWithError("no frame");
      break;
    }
    longest = std::max(longest, clock.nsecsElapsed() / 1e6);
  }
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_ActiveTransferFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActiveTransferScrollThrough(benchmark::State& state) {
  Session session;
  session.port.setValues(session.shown);
  waitForFrame(session.host->window());
  QQuickItem* area = findItem(session.host->window()->contentItem(), QStringLiteral("macPageArea"));
  if (!area) {
    state.SkipWithError("no page area");
    return;
  }
  int frames = 0;
  double longest = 0;
  for (auto _ : state) {
    const double end = area->property("contentHeight").toDouble() - area->height();
    for (double y = 0; y <= end; y += 400) {
      QElapsedTimer clock;
      clock.start();
      area->setProperty("contentY", y);
      waitForFrame(session.host->window());
      longest = std::max(longest, clock.nsecsElapsed() / 1e6);
      ++frames;
    }
  }
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_ActiveTransferScrollThrough)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new snapshot of every entry while the list is scrolled to its middle, as the model publishes
// one during a receive. The timing includes the test port's conversion of its hand-written map,
// which the application's port does not make (it shares the model's snapshot): an upper bound.
void BM_ActiveTransferSnapshot(benchmark::State& state) {
  Session session;
  const QString folder = QString::fromStdString(session.dir.path().string());
  auto receiving = session.shown;
  receiving.activeOutcome.clear();
  receiving.busy = true;
  receiving.progressText = QStringLiteral("Receiving");
  std::vector<QVariantMap> snapshots{receiveSnapshot(folder, 250), receiveSnapshot(folder, 500)};
  receiving.transferProgress = snapshots[0];
  session.port.setValues(receiving);
  waitForFrame(session.host->window());
  QQuickItem* area = findItem(session.host->window()->contentItem(), QStringLiteral("macPageArea"));
  if (area) area->setProperty("contentY", area->property("contentHeight").toDouble() / 2);
  waitForFrame(session.host->window());
  double longest = 0;
  std::size_t next = 1;
  for (auto _ : state) {
    receiving.transferProgress = snapshots[next];
    next = 1 - next;
    QElapsedTimer clock;
    clock.start();
    session.port.setValues(receiving);
    if (!waitForFrame(session.host->window())) {
      state.SkipWithError("no frame");
      break;
    }
    longest = std::max(longest, clock.nsecsElapsed() / 1e6);
  }
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_ActiveTransferSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// A row's info popover opened from the middle of the list, and closed again: the popover is made
// on its row's first press, so the first iteration pays for making it.
void BM_ActiveTransferOpenFileInfo(benchmark::State& state) {
  Session session;
  session.port.setValues(session.shown);
  waitForFrame(session.host->window());
  QQuickItem* area = findItem(session.host->window()->contentItem(), QStringLiteral("macPageArea"));
  if (!area) {
    state.SkipWithError("no page area");
    return;
  }
  area->setProperty("contentY", area->property("contentHeight").toDouble() / 2);
  waitForFrame(session.host->window());
  QQuickItem* button = nullptr;
  const std::function<void(QQuickItem*)> visibleButton = [&](QQuickItem* item) {
    if (button || !item->isVisible()) return;
    if (item->objectName() == QLatin1String("macFileInfoButton")) button = item;
    for (QQuickItem* child : item->childItems()) visibleButton(child);
  };
  visibleButton(area);
  if (!button) {
    state.SkipWithError("no info button");
    return;
  }
  double longest = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(button, "clicked");
    if (!waitForFrame(session.host->window())) {
      state.SkipWithError("no frame");
      break;
    }
    longest = std::max(longest, clock.nsecsElapsed() / 1e6);
    state.PauseTiming();
    QMetaObject::invokeMethod(button, "clicked");
    waitForFrame(session.host->window());
    state.ResumeTiming();
  }
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_ActiveTransferOpenFileInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
