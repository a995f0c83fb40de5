// Process start to the first drawn frame of the real window (offscreen, software scene graph),
// next to the smallest Qt Quick window of the same size in the same run. Both save their first
// frame and print a line when it is saved; the time is from starting the process to that line.
// The goal is at most 1.5× the minimal window. The resident memory of each process at that
// moment is reported as a counter. A third run starts on a data folder that has received 10,000
// files, one folder each, as a long-used installation has: looking at those belongs after the
// first frame, so its figure should match the plain start's.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace {

struct StartResult {
  double seconds = 0;
  double residentBytes = 0;
  bool ok = false;
};

double residentBytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) {
    return 0;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    }
  }
  return 0;
}

StartResult startOnce(const QString& program, const QStringList& arguments,
                      const QTemporaryDir& home) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QT_QUICK_BACKEND", "software");
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
  // No single-instance socket: every run starts afresh.
  env.remove("XDG_RUNTIME_DIR");
  process.setProcessEnvironment(env);
  QElapsedTimer clock;
  clock.start();
  process.start(program, arguments);
  StartResult result;
  // The first frame of either window comes within seconds; the bound only ends a broken run.
  while (process.waitForReadyRead(60000)) {
    if (process.readAllStandardOutput().contains("screenshot: ")) {
      result.seconds = double(clock.nsecsElapsed()) / 1e9;
      result.residentBytes = residentBytes(process.processId());
      result.ok = true;
      break;
    }
  }
  ::kill(pid_t(process.processId()), SIGTERM);
  process.waitForFinished(60000);
  return result;
}

void run(benchmark::State& state, const QString& program, QStringList arguments,
         int receivedFolders = 0) {
  QTemporaryDir home;
  const QDir received(home.filePath("data/Tindrel/Native Mac/received"));
  for (int i = 0; i < receivedFolders; ++i) {
    const QString folder =
        ".tindrel-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    received.mkpath(folder);
    QFile file(received.filePath(folder + QStringLiteral("/photo-%1.jpg").arg(i)));
    if (!file.open(QIODevice::WriteOnly)) {
      state.SkipWithError("the received folder cannot be filled");
      return;
    }
  }
  arguments << home.filePath("frame.png");
  double resident = 0;
  for (auto _ : state) {
    const StartResult result = startOnce(program, arguments, home);
    if (!result.ok) {
      state.SkipWithError("the window did not draw its first frame");
      return;
    }
    state.SetIterationTime(result.seconds);
    resident = result.residentBytes;
  }
  state.counters["resident_bytes"] = resident;
}

void BM_MinimalQuickWindow(benchmark::State& state) {
  run(state, QStringLiteral(TINDREL_BENCH_MINIMAL_WINDOW), {});
}

// Requests to the account service go to a closed port on loopback.
void BM_TindrelWindow(benchmark::State& state) {
  run(state, QStringLiteral(TINDREL_APP_EXECUTABLE),
      {"--account-service", "https://127.0.0.1:9/api/tindrel/device/", "--screenshot"});
}

void BM_TindrelWindowWith10000Received(benchmark::State& state) {
  run(state, QStringLiteral(TINDREL_APP_EXECUTABLE),
      {"--account-service", "https://127.0.0.1:9/api/tindrel/device/", "--screenshot"}, 10'000);
}

BENCHMARK(BM_MinimalQuickWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TindrelWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TindrelWindowWith10000Received)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
