// The GUI thread's share of loading and saving a receipts file of 100,000 reservations: the CPU
// time that thread spends (its own clock, so time it sleeps in the event loop while a worker
// reads or writes does not count) from creating the store until its receipts are loaded, and
// from asking for a save until the file is written. The wall time of the whole round is a
// counter beside it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

#include "account/allowance/MacAllowanceStore.h"
#include "platform/Clock.h"
#include "support/TempDir.h"

namespace {

using namespace tindrel;
using account::MacAllowanceReceipt;
using account::MacAllowanceStore;

constexpr int kReceipts = 100'000;

double guiThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<MacAllowanceReceipt> manyReceipts() {
  std::vector<MacAllowanceReceipt> receipts;
  receipts.reserve(kReceipts);
  const auto now = std::chrono::system_clock::now();
  const QString owner = account::ownerText(QStringLiteral("device-secret"));
  for (int i = 0; i < kReceipts; ++i) {
    receipts.push_back({account::newReceiptId(), owner, now, i % 2 == 0});
  }
  return receipts;
}

// Runs the event loop, which sleeps between events, until `loop` is told to quit; the bound
// keeps a lost notice from hanging the benchmark.
void runLoop(QEventLoop& loop) {
  QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
  loop.exec();
}

struct Fixture {
  Fixture() {
    QDir().mkpath(folder());
    QFile file(QDir(folder()).filePath(QStringLiteral("allowance-Production.json")));
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the receipts");
    file.write(account::encodeReceipts(manyReceipts()));
  }
  QString folder() const { return QString::fromStdString((dir / "Account").string()); }
  std::unique_ptr<MacAllowanceStore> makeStore() {
    return std::make_unique<MacAllowanceStore>(
        [](QString, account::MacAllowanceRequest) -> QCoro::Task<account::MacAllowance> {
          throw std::runtime_error("no service in this benchmark");
        },
        QStringLiteral("Production"), &settings, folder(), platform::systemClock());
  }

  testing::TempDir dir;
  QSettings settings{QString::fromStdString((dir / "preferences.ini").string()),
                     QSettings::IniFormat};
};

void BM_LoadReceipts(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = guiThreadSeconds();
    QEventLoop loop;
    auto store = fixture.makeStore();
    QObject::connect(store.get(), &MacAllowanceStore::receiptsLoadFinished, &loop,
                     &QEventLoop::quit);
    if (!store->receiptsLoaded()) runLoop(loop);
    state.SetIterationTime(guiThreadSeconds() - cpuStart);
    state.counters["wall_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
    if (store->receipts().size() != kReceipts) state.SkipWithError("receipts lost");
  }
}
BENCHMARK(BM_LoadReceipts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A free function, not a lambda: the coroutine outlives the expression that starts it.
QCoro::Task<void> saveAndQuit(MacAllowanceStore* store, bool* written, QEventLoop* loop) {
  auto saving = store->save();
  *written = co_await std::move(saving);
  loop->quit();
}

// A settlement pass saves after every receipt it settles: this is one such save.
void BM_SaveReceipts(benchmark::State& state) {
  Fixture fixture;
  auto store = fixture.makeStore();
  {
    QEventLoop loop;
    QObject::connect(store.get(), &MacAllowanceStore::receiptsLoadFinished, &loop,
                     &QEventLoop::quit);
    if (!store->receiptsLoaded()) runLoop(loop);
  }
  for (auto _ : state) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = guiThreadSeconds();
    bool written = false;
    QEventLoop loop;
    auto saving = saveAndQuit(store.get(), &written, &loop);
    // The write is the worker's; the task can only end from the event loop.
    runLoop(loop);
    if (!written) state.SkipWithError("the save failed");
    state.SetIterationTime(guiThreadSeconds() - cpuStart);
    state.counters["wall_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
  }
}
BENCHMARK(BM_SaveReceipts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
