// Time to the first frame of the Activity page with the full history of 100 records: the page is
// built, laid out and drawn on the GUI thread, so this is how long a click on "Activity" holds it.
// Also the time to scroll the page from top to bottom one frame at a time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "QuickFrames.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/TempDir.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

namespace {

using namespace tindrel;

// Records run back from now in steps of 5 hours, the last 495 hours ago. Method and direction
// repeat every six records, so all four pairings occur: record 0 is a Cable Send, record 3 a Cable
// Receive.
QList<controller::MacTransferRecord> fullHistory() {
  QList<controller::MacTransferRecord> records;
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 100; ++i) {
    records.append(controller::MacTransferRecord{
        QUuid::createUuid(),
        now - std::chrono::hours(5 * i),
        i % 3 == 0 ? QStringLiteral("Cable") : QStringLiteral("Wireless"),
        i % 2 == 0 ? QStringLiteral("Send") : QStringLiteral("Receive"),
        {QStringLiteral("File %1.jpg").arg(i), QStringLiteral("Other %1.pdf").arg(i)},
        {}});
  }
  return records;
}

using bench::findItem;
using bench::waitForFrame;

// The window host is given pointers to the port, settings and thumbnails, so it is declared after
// them and goes first.
struct Session {
  testing::TempDir dir;
  QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
  app::ThumbnailService thumbnails;
  app::PlainTransferPort port;
  std::unique_ptr<app::WindowHost> host;

  Session() {
    settings.setValue("tindrel.desktop.welcome.v2", true);
    app::ThumbnailService::setShared(&thumbnails);
    auto values = port.values();
    values.records = fullHistory();
    // The records are in the port before the window is built, so no later update adds them during
    // a measurement.
    port.setValues(values);
    host = std::make_unique<app::WindowHost>(&port, nullptr, &settings, &thumbnails);
    host->show();
    host->presenter()->setReducedMotion(true);
    waitForFrame(host->window());
  }
  ~Session() {
    // The window goes while the shared thumbnail service is still set; the shared pointer is then
    // cleared before the service itself is destroyed.
    host.reset();
    app::ThumbnailService::setShared(nullptr);
  }
};

void BM_ActivityFirstFrame(benchmark::State& state) {
  Session session;
  app::TindrelWindow* window = session.host->presenter();
  for (auto _ : state) {
    state.PauseTiming();
    window->setPage(QStringLiteral("Home"));
    // Home must be drawn before timing resumes, so that its frame is not counted as the Activity
    // page's.
    waitForFrame(session.host->window());
    state.ResumeTiming();
    window->setPage(QStringLiteral("Activity"));
    if (!waitForFrame(session.host->window())) {
      state.SkipWithError("no frame");
      break;
    }
  }
}
// Real time, because a wait in the event loop may sleep, which CPU time would miss.
BENCHMARK(BM_ActivityFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActivityScrollThrough(benchmark::State& state) {
  Session session;
  session.host->presenter()->setPage(QStringLiteral("Activity"));
  waitForFrame(session.host->window());
  QQuickItem* area = findItem(session.host->window()->contentItem(), QStringLiteral("macPageArea"));
  if (!area) {
    state.SkipWithError("no page area");
    return;
  }
  int frames = 0;
  for (auto _ : state) {
    // The furthest scroll offset. With a content height of 3000 and an area height of 800 it is
    // 2200, giving six frames at offsets 0 to 2000; content shorter than the area gives none.
    const double end = area->property("contentHeight").toDouble() - area->height();
    for (double y = 0; y <= end; y += 400) {
      area->setProperty("contentY", y);
      waitForFrame(session.host->window());
      ++frames;
    }
  }
  // The total is divided by the iterations: 12 frames over 2 passes report 6.
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ActivityScrollThrough)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
