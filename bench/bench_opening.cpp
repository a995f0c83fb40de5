// Opening many small packages at once, as a local-network check opens a spool that a sender
// filled with a folder of small files: every package is verified and restored, and deleted once
// the restored files are durable. Beside it, the same with the sync left out, the same with a
// sync of the whole file system instead, and the same packages opened as chosen cable packages,
// which are never deleted and need no sync. Then both syncs again while another program has left
// 1 GiB unwritten on the same file system: the check's own sync must not wait for it. The work
// folder sits under the system's temporary folder, so run it where that is a disk-backed file
// system (on tmpfs nothing ever reaches a disk), e.g. with TMPDIR in the build folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PackageOpening.h"
#include "formats/DurableFiles.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "platform/FileHandle.h"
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

// Everything unwritten on the file system that holds `folder`, whoever wrote it.
void syncWholeFileSystem(const fs::path& folder) {
  const platform::FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.isOpen() || ::syncfs(handle.fd()) != 0) throw std::runtime_error("syncfs failed");
}

constexpr std::int64_t kUnrelatedBytes = std::int64_t{1} << 30;

// Another program's large copy, left in the page cache unwritten.
void writeUnrelated(const fs::path& file) {
  const platform::Bytes chunk = testing::patternBytes(1 << 20, 7);
  platform::FileHandle out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.isOpen()) throw std::runtime_error("cannot create the unrelated file");
  for (std::int64_t done = 0; done < kUnrelatedBytes; done += std::int64_t{1} << 20)
    out.writeAll(chunk);
  out.close();
}

enum class Sync { real, fileByFile, skipped, wholeFileSystem };

// The opening's DurableFiles, of the kind asked for, adding the time of its wait to `syncing`.
class TimedDurableFiles final : public formats::DurableFiles {
 public:
  TimedDurableFiles(const fs::path& root, Sync sync, Clock::duration& syncing)
      : real_(root, formats::kDurableFilesAtOnce,
              sync == Sync::fileByFile
                  ? formats::ParallelDurableFiles::WholeFileSystem::never
                  : formats::ParallelDurableFiles::WholeFileSystem::whenCheaper),
        root_(root),
        sync_(sync),
        syncing_(syncing) {}
  void add(const fs::path& file) override {
    if (sync_ == Sync::real || sync_ == Sync::fileByFile) real_.add(file);
  }
  void wait() override {
    const auto started = Clock::now();
    if (sync_ == Sync::real || sync_ == Sync::fileByFile) real_.wait();
    if (sync_ == Sync::wholeFileSystem) syncWholeFileSystem(root_);
    syncing_ += Clock::now() - started;
  }

 private:
  formats::ParallelDurableFiles real_;
  fs::path root_;
  Sync sync_;
  Clock::duration& syncing_;
};

void open(benchmark::State& state, bool discard, Sync sync = Sync::real, bool unrelated = false) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const SealedPackages& packages = sealed(count);
  const fs::path spool = packages.dir.path() / "spool";
  const fs::path received = packages.dir.path() / "received";
  // The share of the one sync that makes the restored files durable before their packages go.
  Clock::duration syncing{};
  const fs::path unrelatedFile = packages.dir.path() / "unrelated.bin";
  const formats::DurableSync timedSync = [&syncing, sync](const fs::path& root) {
    return std::make_unique<TimedDurableFiles>(root, sync, syncing);
  };
  for (auto _ : state) {
    const std::vector<fs::path> waiting = packages.linkedInto(spool);
    // What the set-up wrote is not the opening's to make durable.
    syncWholeFileSystem(spool);
    if (unrelated) writeUnrelated(unrelatedFile);
    const auto started = Clock::now();
    const auto restored = core::openPackages(waiting, packages.secret, discard, received, nullptr,
                                             nullptr, {}, {}, timedSync);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (restored.size() != count) state.SkipWithError("not every package was restored");
    fs::remove_all(spool);
    fs::remove_all(received);
    // Dropped unwritten, as the other program's copy would not be.
    fs::remove(unrelatedFile);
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
// The spool's opening flushing file by file even where one sync of the file system is cheaper.
void BM_OpenSpoolPackagesFileByFile(benchmark::State& state) {
  open(state, true, Sync::fileByFile);
}
void BM_OpenSpoolPackagesFileByFileBesideUnwrittenGiB(benchmark::State& state) {
  open(state, true, Sync::fileByFile, true);
}
// The spool's opening with one sync of the whole file system in place of the files' own.
void BM_OpenSpoolPackagesSyncingFileSystem(benchmark::State& state) {
  open(state, true, Sync::wholeFileSystem);
}
// Both again with 1 GiB that another program left unwritten on the same file system.
void BM_OpenSpoolPackagesBesideUnwrittenGiB(benchmark::State& state) {
  open(state, true, Sync::real, true);
}
void BM_OpenSpoolPackagesSyncingFileSystemBesideUnwrittenGiB(benchmark::State& state) {
  open(state, true, Sync::wholeFileSystem, true);
}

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
BENCHMARK(BM_OpenSpoolPackagesSyncingFileSystem)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSpoolPackagesBesideUnwrittenGiB)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSpoolPackagesSyncingFileSystemBesideUnwrittenGiB)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSpoolPackagesFileByFile)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSpoolPackagesFileByFileBesideUnwrittenGiB)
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
