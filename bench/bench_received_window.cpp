// The window's Transfer page, receive side, on the application's port over the transfer model,
// with a history of 20,000 / 100,000 / 500,000 restored files: what the GUI thread pays for it.
//   ReceivedPageStateChange: one change of the model's state (the send code, which the receive
//     page does not show) and the frame after it, as every progress tick of a check makes one;
//     "longest_ms" is the longest of them.
//   ReceivedPageCheck: a repeated check over the whole listing, with its progress ticks and its
//     end, where the restored list is handed back and swapped in, run through the event loop
//     while a watchdog timer on the GUI thread records the longest stretch it could not run
//     ("gui_stall_max_ms"); the goal is at most 50 ms.
// Runs offscreen, with the software renderer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuickFrames.h"
#include "StallWatchdog.h"
#include "app/files/Thumbnails.h"
#include "app/ports/MacTransferPort.h"
#include "app/window/WindowHost.h"
#include "controller/EngineBundle.h"
#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/ReceivedMerge.h"
#include "core/TindrelPairedCore.h"
#include "formats/TransferProgress.h"
#include "platform/http/CurlHttpClient.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

namespace {

using namespace tindrel;
namespace fs = std::filesystem;

constexpr int kTicks = 20;

using bench::StallWatchdog;

struct Listing {
  std::vector<formats::TindrelTransferFileProgress> queued;
  std::vector<fs::path> restored;

  explicit Listing(std::size_t count) : queued(count), restored(count) {
    for (std::size_t i = 0; i < count; ++i) {
      queued[i].id = static_cast<int>(i);
      queued[i].name = "Encrypted package " + std::to_string(i + 1);
      queued[i].phase = formats::kQueuedPhase;
      queued[i].totalBytes = 2 * 4096;
      restored[i] = fs::path("/received") / (".tindrel-" + std::to_string(i)) /
                    ("photo-" + std::to_string(i) + ".jpg");
    }
  }
};

// A check as the model runs one: the listing reported, kTicks files restored one report each,
// then every file handed back, merged on a worker and taken in on the GUI thread; then Done.
void runCheck(controller::MacTransfer& model, const Listing& listing) {
  QPointer<controller::MacTransfer> self(&model);
  model.startOperation(
      controller::MacTransfer::kCheckingForFiles,
      controller::MacActiveTransfer::make(controller::MacMethod::wireless,
                                          controller::MacDirection::receive, {},
                                          std::chrono::system_clock::now()),
      true, false, [self, &listing](controller::OperationContext context) -> QCoro::Task<void> {
        auto check = controller::runOn(
            controller::enginePool(), [&listing, context, base = self->receivedBase()] {
              const auto progress = context.progressCallback();
              auto files = listing.queued;
              progress("Checking for files", files);
              for (std::size_t i = 0; i < std::min<std::size_t>(kTicks, files.size()); ++i) {
                files[i].phase = "Restored";
                files[i].completedBytes = files[i].totalBytes;
                files[i].isComplete = true;
                progress("Restored", files);
              }
              return controller::prepareReceived(controller::describeFiles(listing.restored), base);
            });
        controller::PreparedReceive received = co_await std::move(check);
        auto take = controller::MacTransfer::takeReceived(self, std::move(received),
                                                          controller::MacMethod::wireless);
        co_await std::move(take);
      });
  while (model.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  model.finishTransfer();
  QCoreApplication::processEvents();
}

struct Session {
  testing::TempDir dir;
  QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
  app::ThumbnailService thumbnails;
  Listing listing;
  std::unique_ptr<controller::MacTransfer> model;
  std::unique_ptr<app::MacTransferPort> port;
  std::unique_ptr<app::WindowHost> host;

  explicit Session(std::size_t count) : listing(count) {
    settings.setValue("tindrel.desktop.welcome.v2", true);
    app::ThumbnailService::setShared(&thumbnails);
    controller::MacTransferSetup setup;
    setup.support = dir.path() / "support";
    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = setup.support;
    model = std::make_unique<controller::MacTransfer>(
        nullptr,
        controller::makeEngineBundle(configuration,
                                     std::make_shared<platform::http::CurlHttpClient>(),
                                     std::make_shared<testing::InMemoryKeychain>()),
        setup);
    // The history the page shows: every listed file restored by an earlier check.
    runCheck(*model, listing);
    port = std::make_unique<app::MacTransferPort>(model.get());
    host = std::make_unique<app::WindowHost>(port.get(), nullptr, &settings, &thumbnails);
    host->show();
    host->presenter()->setReducedMotion(true);
    host->presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Receive"));
    bench::waitForFrame(host->window());
  }
  ~Session() {
    host.reset();
    port.reset();
    model.reset();
    controller::queryPool().waitForDone();
    controller::enginePool().waitForDone();
    app::ThumbnailService::setShared(nullptr);
  }
  bool holdsAll() const {
    return model->restored().size() == static_cast<qsizetype>(listing.restored.size());
  }
};

void ReceivedPageStateChange(benchmark::State& state) {
  Session session(static_cast<std::size_t>(state.range(0)));
  if (!session.holdsAll()) {
    state.SkipWithError("the history was not restored");
    return;
  }
  double longest = 0;
  int next = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    session.model->setSendCode(next++ % 2 ? QStringLiteral("1234") : QString());
    if (!bench::waitForFrame(session.host->window())) {
      state.SkipWithError("no frame");
      break;
    }
    longest = std::max(longest, clock.nsecsElapsed() / 1e6);
  }
  state.counters["longest_ms"] = longest;
}

void ReceivedPageCheck(benchmark::State& state) {
  Session session(static_cast<std::size_t>(state.range(0)));
  StallWatchdog watchdog;
  for (auto _ : state) {
    watchdog.start();
    runCheck(*session.model, session.listing);
    bench::waitForFrame(session.host->window());
    watchdog.stop();
  }
  if (!session.holdsAll() ||
      session.model->noticeText() != QStringLiteral("You already have these files."))
    state.SkipWithError("the check did not end as a repeated check of these files");
  state.counters["gui_stall_max_ms"] = watchdog.longestStallMs();
}

BENCHMARK(ReceivedPageStateChange)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(500'000)
    ->ArgName("files")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(ReceivedPageCheck)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(500'000)
    ->ArgName("files")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
