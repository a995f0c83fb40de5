// Opening many small packages at once, as a local-network check opens a spool that a sender
// filled with a folder of small files: every package is verified and restored, and deleted once
// one sync has made the restored files durable. Beside it, the same with the sync left out, and
// the same packages opened as chosen cable packages, which are never deleted and need no sync. The
// work folder sits under the system's temporary folder, so run it where that is a disk-backed file
// system (on tmpfs nothing ever reaches a disk).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/PackageOpening.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "platform/crypto/SecureRandom.h"
#include "support/TempDir.h"

namespace tindrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmallFileSize = 1000;

// `count` sealed packages kept aside; each run opens hard links to them, so sealing stays out of
// the figures and a run's deletions leave the originals for the next one.
struct SealedPackages {
  explicit SealedPackages(std::size_t count) {
    const fs::path sources = dir.path() / "sources";
    fs::create_directories(sources);
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path source = sources / ("small-" + std::to_string(i) + ".txt");
      testing::writeFile(source,
                         testing::patternBytes(kSmallFileSize, static_cast<std::uint8_t>(i)));
      packages.push_back(formats::PackageFormat::write(source, formats::FileStamp::of(source),
                                                       dir.path() / "sealed", dir.path(), secret,
                                                       nullptr));
      fs::remove(source);
    }
  }

  std::vector<fs::path> linkedInto(const fs::path& spool) const {
    fs::create_directories(spool);
    std::vector<fs::path> linked;
    linked.reserve(packages.size());
    for (const fs::path& package : packages) {
      linked.push_back(spool / package.filename());
      fs::create_hard_link(package, linked.back());
    }
    return linked;
  }

  testing::TempDir dir;
  platform::Key256 secret = platform::randomKey256();
  std::vector<fs::path> packages;
};

const SealedPackages& sealed(std::size_t count) {
  static SealedPackages instance(count);
  return instance;
}

enum class Sync { real, skipped };

void open(benchmark::State& state, bool discard, Sync sync = Sync::real) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const SealedPackages& packages = sealed(count);
  const fs::path spool = packages.dir.path() / "spool";
  const fs::path received = packages.dir.path() / "received";
  // The share of the one sync that makes the restored files durable before their packages go.
  Clock::duration syncing{};
  const formats::FileSystemSync timedSync = [&syncing, sync](const fs::path& folder) {
    const auto started = Clock::now();
    if (sync == Sync::real) formats::syncFileSystem(folder);
    syncing += Clock::now() - started;
  };
  for (auto _ : state) {
    const std::vector<fs::path> waiting = packages.linkedInto(spool);
    // What the set-up wrote is not the opening's to make durable.
    formats::syncFileSystem(spool);
    const auto started = Clock::now();
    const auto restored = core::openPackages(waiting, packages.secret, discard, received, nullptr,
                                             nullptr, {}, {}, timedSync);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (restored.size() != count) state.SkipWithError("not every package was restored");
    fs::remove_all(spool);
    fs::remove_all(received);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["sync_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(syncing).count() /
                         static_cast<double>(state.iterations()));
}

void BM_OpenSpoolPackages(benchmark::State& state) { open(state, true); }
void BM_OpenCablePackages(benchmark::State& state) { open(state, false); }
// The spool's opening with the sync left out, so its cost shows as the difference.
void BM_OpenSpoolPackagesUnsynced(benchmark::State& state) { open(state, true, Sync::skipped); }

// Packages of 1,000-byte files.
BENCHMARK(BM_OpenSpoolPackages)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSpoolPackagesUnsynced)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCablePackages)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tindrel::bench

BENCHMARK_MAIN();
