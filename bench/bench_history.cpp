// The activity history at its largest: 100 entries naming a million received files between them,
// each at the path a restore makes in a user's support folder ("Native Mac" gives every path an
// escaped space). Read back and written whole through ActivityHistory, next to Python's json.load
// of the same file in the same run, the yardstick both should meet; and the resident memory the
// entries keep once the read has settled, per named file (target: at most 500 bytes).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QList>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ReceivedHistory.h"
#include "controller/ActivityHistory.h"
#include "controller/MacTransferRecord.h"
#include "platform/Clock.h"
#include "support/TempDir.h"

namespace tindrel::bench {
namespace {

namespace fs = std::filesystem;
using controller::ActivityHistory;
using controller::MacTransferRecord;

// One history file per size, made once and shared by every benchmark of the run.
struct Fixture {
  testing::TempDir dir;
  fs::path file;
  std::int64_t bytes = 0;
};

const Fixture& fixture(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> made;
  std::unique_ptr<Fixture>& slot = made[count];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->file = slot->dir.path() / ActivityHistory::kFileName;
    const std::string text = historyNamingReceivedFiles(count);
    std::ofstream(slot->file, std::ios::binary) << text;
    slot->bytes = std::int64_t(text.size());
  }
  return *slot;
}

qsizetype namedFiles(const QList<MacTransferRecord>& records) {
  qsizetype named = 0;
  for (const MacTransferRecord& record : records) named += record.files.size();
  return named;
}

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void ReadHistory(benchmark::State& state) {
  const auto count = std::size_t(state.range(0));
  const Fixture& made = fixture(count);
  QList<MacTransferRecord> records;
  for (auto _ : state) {
    records = ActivityHistory(made.file, platform::systemClock()).read();
    state.PauseTiming();
    if (namedFiles(records) != qsizetype(count)) state.SkipWithError("the history was not read");
    records.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * made.bytes);
}

// What the entries of a read keep resident, once the reader's own buffers are given back.
void ResidentAfterRead(benchmark::State& state) {
  const auto count = std::size_t(state.range(0));
  const Fixture& made = fixture(count);
  double perFile = 0;
  double totalMiB = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const std::int64_t before = residentBytes();
    ActivityHistory history(made.file, platform::systemClock());
    QList<MacTransferRecord> records = history.read();
    malloc_trim(0);
    const std::int64_t after = residentBytes();
    if (namedFiles(records) != qsizetype(count)) state.SkipWithError("the history was not read");
    perFile = double(after - before) / double(count);
    totalMiB = double(after) / double(1 << 20);
    state.PauseTiming();
    records.clear();
    malloc_trim(0);
    state.ResumeTiming();
  }
  state.counters["bytes_per_file"] = perFile;
  state.counters["process_resident_MiB"] = totalMiB;
}

void WriteHistory(benchmark::State& state) {
  const auto count = std::size_t(state.range(0));
  const Fixture& made = fixture(count);
  const QList<MacTransferRecord> records =
      ActivityHistory(made.file, platform::systemClock()).read();
  if (namedFiles(records) != qsizetype(count)) state.SkipWithError("the history was not read");
  testing::TempDir out;
  ActivityHistory history(out.path() / ActivityHistory::kFileName, platform::systemClock());
  for (auto _ : state) {
    if (!history.write(records)) state.SkipWithError("the history was not written");
  }
  state.SetBytesProcessed(state.iterations() * made.bytes);
}

// Python's json.load of the same file, timed by Python itself around the call, so the
// interpreter's start (and any launcher in front of it) is left out.
void PythonJsonLoad(benchmark::State& state) {
  const auto count = std::size_t(state.range(0));
  const Fixture& made = fixture(count);
  const std::string command =
      "python3 -c 'import json,sys,time\n"
      "t=time.perf_counter(); json.load(open(sys.argv[1])); print(time.perf_counter()-t)' '" +
      made.file.string() + "'";
  for (auto _ : state) {
    std::FILE* const python = popen(command.c_str(), "r");
    double seconds = -1;
    if (python) {
      if (std::fscanf(python, "%lf", &seconds) != 1) seconds = -1;
      if (pclose(python) != 0) seconds = -1;
    }
    if (seconds < 0) {
      state.SkipWithError("python3 did not read the file");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * made.bytes);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(100'000)->Arg(1'000'000)->ArgName("files")->Unit(benchmark::kMillisecond);
  benchmark->Iterations(3);
}

BENCHMARK(PythonJsonLoad)->Apply(sizes)->UseManualTime();
BENCHMARK(ReadHistory)->Apply(sizes)->UseRealTime();
BENCHMARK(WriteHistory)->Apply(sizes)->UseRealTime();
BENCHMARK(ResidentAfterRead)->Apply(sizes)->UseRealTime();

}  // namespace
}  // namespace tindrel::bench

BENCHMARK_MAIN();
