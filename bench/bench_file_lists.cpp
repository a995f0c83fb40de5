// The window's file lists with 10, 1,000 and 10,000 files: how long the GUI thread is held from
// the change (an entry selected, files chosen, packages listed) to the next drawn frame, and the
// resident memory it added; and the worst frame while such a list is scrolled from end to end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "PeakMemory.h"
#include "QuickFrames.h"
#include "app/files/NameElision.h"
#include "app/files/Thumbnails.h"
#include "app/pages/ActivityPresenter.h"
#include "app/pages/PagesPresenter.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "app/window/WindowHost.h"
#include "support/TempDir.h"

// Each benchmark drives a real window over plain ports, whose values it sets directly in place of
// a transfer or network. A Session builds the window and draws its first frame, and the benchmark
// opens the page it wants before any measuring starts. From there measureHold alternates an
// untimed reset with a timed change, while scrollThrough steps an already filled list to its end.
// The last two benchmarks need no window and time the text shortening alone. The import links the
// statically built QML module in, so that the window's QML types can be found.
Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

namespace {

using namespace tindrel;
using Clock = std::chrono::steady_clock;

// As bench::waitForFrame, with room for a list that takes many seconds to build: the figure is
// what it is, not a failure.
bool waitForNextFrame(QQuickWindow* window) {
  // The loop is the context object of both connections, so the handlers run on this thread even
  // when frameSwapped is emitted by a render thread, and they are disconnected when the loop goes.
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.exit(1); });
  QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] { loop.exit(0); });
  limit.start(std::chrono::minutes(2));
  // Asks for a frame even if nothing changed. Without it an idle window would swap nothing and the
  // wait would run to the limit.
  window->update();
  return loop.exec() == 0;
}

// Paths of files that need not exist: the rows' facts are read off the GUI thread and come back
// empty, which costs the rows what a real file would.
QStringList filePaths(int count, const char* extension) {
  // The index is padded to five digits, so 7 with "jpg" gives IMG_00007.jpg. Names stay distinct
  // and equally long up to 100,000 files.
  QStringList paths;
  paths.reserve(count);
  for (int i = 0; i < count; ++i) {
    paths << QStringLiteral("/tmp/tindrel-bench-files/Camera card/IMG_%1.%2")
                 .arg(i, 5, 10, QLatin1Char('0'))
                 .arg(QLatin1String(extension));
  }
  return paths;
}

// Names and files are filled in step: names[i] is the last path section of files[i]. The id is new
// on each call, so callers must select by the id of the record they put in the port.
controller::MacTransferRecord recordOf(const QStringList& paths) {
  controller::MacTransferRecord record{QUuid::createUuid(),
                                       std::chrono::system_clock::now(),
                                       QStringLiteral("Wireless"),
                                       QStringLiteral("Receive"),
                                       {},
                                       {}};
  for (const QString& path : paths) {
    record.names << path.section(QLatin1Char('/'), -1);
    record.files << QUrl::fromLocalFile(path);
  }
  return record;
}

// Member order matters: the directory comes first because the settings file lies in it and must be
// closed before the directory goes, and the host comes last because it is handed pointers to the
// members above it.
struct Session {
  testing::TempDir dir;
  QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
  app::ThumbnailService thumbnails;
  app::PlainTransferPort port;
  app::PlainLocalNetworkPort local;
  std::unique_ptr<app::WindowHost> host;

  explicit Session(const app::PlainTransferPort::Values& values) {
    // Written before the host is built, so the window meets this value from its first read of the
    // settings.
    settings.setValue("tindrel.desktop.welcome.v2", true);
    app::ThumbnailService::setShared(&thumbnails);
    port.setValues(values);
    host = std::make_unique<app::WindowHost>(&port, nullptr, &settings, &thumbnails);
    host->setLocalNetwork(&local);
    host->show();
    host->presenter()->setReducedMotion(true);
    // Draws the first frame here, so that the cost of opening the window is not charged to the
    // first measured change.
    waitForNextFrame(host->window());
  }
  ~Session() {
    // The host goes while the shared thumbnail service and the ports still exist; only then is the
    // shared pointer cleared, before the service it points to is destroyed.
    host.reset();
    app::ThumbnailService::setShared(nullptr);
  }
  QQuickWindow* window() const { return host->window(); }
};

// Times `change` to the next drawn frame, `reset` untimed before each; reports the worst hold
// and the most resident memory one change added.
void measureHold(benchmark::State& state, Session& session, const std::function<void()>& reset,
                 const std::function<void()>& change) {
  // Kept by hand because the library reports an average over the iterations, which would hide a
  // single long hold.
  double worstMs = 0;
  std::int64_t mostAdded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    // The reset has to be drawn and its queued events handled before the clock starts, or clearing
    // the old list would count as part of the change.
    waitForNextFrame(session.window());
    QCoreApplication::processEvents();
    // The peak is restarted after the reset, so the difference below is the highest point reached
    // during the change, including memory freed again before the frame. A peak going from 200 to
    // 260 MiB counts as 60.
    bench::resetPeakResidentMemory();
    const std::int64_t before = bench::peakResidentMemoryBytes();
    state.ResumeTiming();
    const auto start = Clock::now();
    change();
    if (!waitForNextFrame(session.window())) {
      state.SkipWithError("no frame");
      break;
    }
    // Read before the timer is paused, so the bookkeeping below stays out of the figure.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.PauseTiming();
    worstMs = std::max(worstMs, ms);
    mostAdded = std::max(mostAdded, bench::peakResidentMemoryBytes() - before);
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["added_MiB"] = static_cast<double>(mostAdded) / (1024.0 * 1024.0);
}

// The library may call a benchmark several times while settling on an iteration count, and each
// call builds its own record and Session.
void BM_ActivitySelectEntry(benchmark::State& state) {
  const controller::MacTransferRecord record =
      recordOf(filePaths(static_cast<int>(state.range(0)), "jpg"));
  app::PlainTransferPort::Values values;
  values.records = {record};
  Session session(values);
  app::TindrelWindow* window = session.host->presenter();
  window->setPage(QStringLiteral("Activity"));
  waitForNextFrame(session.window());
  app::ActivityPresenter* activity = window->pages()->activity();
  const QString id = record.id.toString(QUuid::WithoutBraces);
  // Every iteration selects the same id, so the figure depends on the reset leaving that entry
  // unselected; selecting it twice running would have no list to build.
  measureHold(
      state, session, [&] { activity->chooseFilter(QStringLiteral("All")); },
      [&] { activity->select(id); });
}
BENCHMARK(BM_ActivitySelectEntry)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The common starting point of the Send pane and Cable benchmarks. No file list is set here, so
// callers add only the one they measure.
app::PlainTransferPort::Values relayValues() {
  app::PlainTransferPort::Values values;
  values.localNetworkMode = false;
  values.wirelessRequiresPlan = false;
  values.sendCode = QStringLiteral("TD1W.ABCDEFGHJKMNPQRSTVWXYZ");
  return values;
}

void BM_SendPaneChooseFiles(benchmark::State& state) {
  const QStringList files = filePaths(static_cast<int>(state.range(0)), "jpg");
  const app::PlainTransferPort::Values empty = relayValues();
  Session session(empty);
  session.host->presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
  waitForNextFrame(session.window());
  // Differs from the empty values in the file list alone, and is built before the loop so that
  // making up to 10,000 paths is not timed.
  app::PlainTransferPort::Values chosen = empty;
  chosen.selectedFiles = files;
  measureHold(
      state, session, [&] { session.port.setValues(empty); },
      [&] { session.port.setValues(chosen); });
}
BENCHMARK(BM_SendPaneChooseFiles)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CablePackagesListed(benchmark::State& state) {
  const QStringList packages = filePaths(static_cast<int>(state.range(0)), "tindrel");
  const app::PlainTransferPort::Values empty = relayValues();
  Session session(empty);
  session.host->presenter()->showTransfer(QStringLiteral("Cable"), QStringLiteral("Send"));
  waitForNextFrame(session.window());
  // The list under test here is packageFiles, not selectedFiles, which stays as it was in both
  // states.
  app::PlainTransferPort::Values listed = empty;
  listed.packageFiles = packages;
  measureHold(
      state, session, [&] { session.port.setValues(empty); },
      [&] { session.port.setValues(listed); });
}
BENCHMARK(BM_CablePackagesListed)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const QString kLinkedCode = QStringLiteral(
    "TD2L.c0a80114.8123.__________________________________________8."
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// The same code serves as the peer's and as the receiving one, and both the empty and the chosen
// state carry it, so the link does not change while files are swapped.
app::PlainLocalNetworkPort::Values linkedValues() {
  app::PlainLocalNetworkPort::Values values;
  values.wirelessPeerCode = kLinkedCode;
  values.wirelessReceiveCode = kLinkedCode;
  values.wirelessReceiveEnabled = true;
  return values;
}

void BM_ConnectedPanelChooseFiles(benchmark::State& state) {
  const QStringList files = filePaths(static_cast<int>(state.range(0)), "jpg");
  app::PlainTransferPort::Values values;
  values.localNetworkMode = true;
  values.wirelessRequiresPlan = false;
  Session session(values);
  const app::PlainLocalNetworkPort::Values empty = linkedValues();
  // Set before the Send page opens, so the page is already in its linked state when measuring
  // starts. The files then go through the local network port, while the transfer port is left
  // alone.
  session.local.setValues(empty);
  session.host->presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
  waitForNextFrame(session.window());
  app::PlainLocalNetworkPort::Values chosen = empty;
  chosen.selectedFiles = files;
  measureHold(
      state, session, [&] { session.local.setValues(empty); },
      [&] { session.local.setValues(chosen); });
}
BENCHMARK(BM_ConnectedPanelChooseFiles)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The view that scrolls the rows named `rowName`: the first flickable above one of them that has
// more to show than its height.
QQuickItem* scrollerOf(QQuickItem* root, const QString& rowName) {
  // The walk starts at the found item itself, so the name may belong to a row or to the scrolling
  // view. If nothing is found the loop does not run and the result is null.
  QQuickItem* row = bench::findItem(root, rowName);
  for (QQuickItem* item = row; item; item = item->parentItem()) {
    // The class is matched by name, which also accepts its subclasses such as ListView. A list
    // stretched to its full content, say 4,000 high with 4,000 of content, is passed over for the
    // view around it; the extra 1 absorbs rounding.
    if (item->inherits("QQuickFlickable") &&
        item->property("contentHeight").toDouble() > item->height() + 1) {
      return item;
    }
  }
  return nullptr;
}

// Scrolls from the top to the end a view's height less a little at a time, drawing each step;
// reports the worst frame.
void scrollThrough(benchmark::State& state, Session& session, QQuickItem* scroller) {
  double worstMs = 0;
  int frames = 0;
  for (auto _ : state) {
    // Going back to the top is drawn but left out of worst_frame_ms. The library's own time per
    // iteration does include it, as it covers the whole pass.
    scroller->setProperty("contentY", 0);
    waitForNextFrame(session.window());
    // A view 500 high moves by 400, so neighbouring steps overlap; the floor of 40 keeps a very
    // low view from creeping.
    const double step = std::max(40.0, scroller->height() * 0.8);
    for (double y = step;; y += step) {
      // A list view learns its full height as it goes; read the end afresh at each step.
      const double end = scroller->property("contentHeight").toDouble() +
                         scroller->property("originY").toDouble() - scroller->height();
      const auto start = Clock::now();
      scroller->setProperty("contentY", std::min(y, end));
      waitForNextFrame(session.window());
      worstMs = std::max(worstMs,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++frames;
      if (y >= end) break;
    }
  }
  state.counters["worst_frame_ms"] = worstMs;
  // The total is divided by the iterations, so this reads as frames per pass.
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}

void BM_ActivityScrollSelectedFiles(benchmark::State& state) {
  const controller::MacTransferRecord record = recordOf(filePaths(10'000, "jpg"));
  app::PlainTransferPort::Values values;
  values.records = {record};
  Session session(values);
  app::TindrelWindow* window = session.host->presenter();
  window->setPage(QStringLiteral("Activity"));
  window->pages()->activity()->select(record.id.toString(QUuid::WithoutBraces));
  waitForNextFrame(session.window());
  // Looked up only after a frame has been drawn with the entry selected, since the rows must exist
  // to be found.
  QQuickItem* scroller =
      scrollerOf(session.window()->contentItem(), QStringLiteral("macHistoryFile"));
  if (!scroller) {
    state.SkipWithError("no scroller");
    return;
  }
  scrollThrough(state, session, scroller);
}
BENCHMARK(BM_ActivityScrollSelectedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendPaneScrollChosenFiles(benchmark::State& state) {
  app::PlainTransferPort::Values values = relayValues();
  // The files are in the port before the window is built, so the pane opens with the full list and
  // only scrolling is measured.
  values.selectedFiles = filePaths(10'000, "jpg");
  Session session(values);
  session.host->presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
  waitForNextFrame(session.window());
  QQuickItem* scroller =
      scrollerOf(session.window()->contentItem(), QStringLiteral("macSelectedFiles"));
  if (!scroller) {
    state.SkipWithError("no scroller");
    return;
  }
  scrollThrough(state, session, scroller);
}
BENCHMARK(BM_SendPaneScrollChosenFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

QStringList manyNames(int count) {
  QStringList names;
  for (const QString& path : filePaths(count, "jpg")) names << path.section(QLatin1Char('/'), -1);
  return names;
}

// The selected entry's names line, as the detail column draws it (three lines of 192 points),
// built from the two ends of the names...
void BM_NamesLine(benchmark::State& state) {
  const QStringList names = manyNames(static_cast<int>(state.range(0)));
  // Font and names are made once outside the loop, leaving only the shortening to be timed.
  QFont font;
  font.setPixelSize(11);
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::elideJoinedToLines(names, QStringLiteral(", "), font, 192, 3));
  }
}
BENCHMARK(BM_NamesLine)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// ...beside its peer: every name joined, then cut.
void BM_NamesLineJoinedThenCut(benchmark::State& state) {
  const QStringList names = manyNames(static_cast<int>(state.range(0)));
  QFont font;
  font.setPixelSize(11);
  for (auto _ : state) {
    // The join is inside the timed call on purpose: 10,000 names of 13 characters with
    // two-character separators make a string of 149,998 characters each time, though only three
    // lines of it are kept.
    benchmark::DoNotOptimize(app::elideNameToLines(names.join(QStringLiteral(", ")), font, 192, 3));
  }
}
BENCHMARK(BM_NamesLineJoinedThenCut)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
