// Relay throughput: the engine's whole send (seal, upload in parts) and check for files
// (download in ranges, with verifying and restoring following the download on a thread of
// their own) against the relay double over TLS on loopback, next to the curl command-line tool
// uploading and downloading the same bytes in one request each to the same server. The double
// runs as a child process, so the peak memory reported is the engine's own and not the bytes
// the relay holds. Beside them, a check of a long-lived code's inbox whose files are all
// restored already, against the double in this process. A check makes its restored file
// durable, so its peer is curl's download followed by an fsync of what curl wrote; beside 1 GiB
// that another program left unwritten on the same file system, the check must cost the same.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "core/PairingStore.h"
#include "core/TindrelPairedCore.h"
#include "formats/PairCode.h"
#include "platform/http/CurlHttpClient.h"
#include "relay/RelayDouble.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

extern char** environ;

namespace tindrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMiB = 1024 * 1024;

class RelayServer {
 public:
  RelayServer() {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    char* argv[] = {const_cast<char*>(TINDREL_RELAY_DOUBLE_SERVER), nullptr};
    if (posix_spawn(&pid_, TINDREL_RELAY_DOUBLE_SERVER, &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the relay double");
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    FILE* output = ::fdopen(fromChild[0], "r");
    char line[4096];
    if (!std::fgets(line, sizeof line, output)) throw std::runtime_error("no origin");
    origin_ = trimmed(line);
    if (!std::fgets(line, sizeof line, output)) throw std::runtime_error("no CA file");
    caFile_ = trimmed(line);
    std::fclose(output);
  }
  ~RelayServer() {
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& origin() const { return origin_; }
  const std::string& caFile() const { return caFile_; }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  pid_t pid_ = 0;
  int input_ = -1;
  std::string origin_;
  std::string caFile_;
};

RelayServer& server() {
  static RelayServer instance;
  return instance;
}

struct Device {
  explicit Device(const fs::path& work)
      : http([] {
          platform::http::CurlHttpClientOptions options;
          options.caFile = server().caFile();
          return options;
        }()) {
    core::TindrelPairedCoreConfiguration configuration;
    configuration.origin = server().origin();
    configuration.work = work;
    engine = std::make_unique<core::TindrelPairedCore>(configuration, http, keychain);
  }
  testing::InMemoryKeychain keychain;
  platform::http::CurlHttpClient http;
  std::unique_ptr<core::TindrelPairedCore> engine;
};

// One source file per size, and a sender and a receiver, for the whole run.
struct Bench {
  testing::TempDir dir;
  Device sender{dir.path() / "sender"};
  Device receiver{dir.path() / "receiver"};
  std::map<std::int64_t, fs::path> sources;

  const fs::path& source(std::int64_t size) {
    auto& path = sources[size];
    if (path.empty()) {
      path = dir.path() / ("source-" + std::to_string(size / kMiB) + ".bin");
      testing::writeFile(path, testing::patternBytes(static_cast<std::size_t>(size), 5));
    }
    return path;
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

void finish(benchmark::State& state, std::int64_t size) {
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_rss_MiB"] =
      static_cast<double>(peakResidentMemoryBytes()) / static_cast<double>(kMiB);
}

void runCurl(const std::string& arguments) {
  const std::string command =
      "curl --silent --show-error --fail --cacert '" + server().caFile() + "' " + arguments;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed: " + command);
}

void BM_EngineSend(benchmark::State& state) {
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path& file = bench().source(size);
  resetPeakResidentMemory();
  for (auto _ : state) {
    // A new room per send, so the relay never already holds the file.
    const std::string code = bench().receiver.engine->makeReceiveCode();
    const auto started = Clock::now();
    bench().sender.engine->sendFiles(code, {file}, {}, {});
    state.SetIterationTime(seconds(Clock::now() - started));
  }
  finish(state, size);
}

constexpr std::int64_t kUnrelatedBytes = std::int64_t{1} << 30;

// Another program's large copy on the same file system, left in the page cache unwritten.
void writeUnrelated(const fs::path& file) {
  const auto chunk = testing::patternBytes(static_cast<std::size_t>(kMiB), 7);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::int64_t done = 0; done < kUnrelatedBytes; done += kMiB)
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(kMiB));
}

// `unrelated`: 1 GiB that another program left unwritten waits beside the check, which must not
// wait for it.
void checkForFiles(benchmark::State& state, bool unrelated) {
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path& file = bench().source(size);
  const fs::path unrelatedFile = bench().dir.path() / "unrelated.bin";
  resetPeakResidentMemory();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A receiver of its own per run: one that keeps its earlier codes would check their rooms
    // too and fetch again the files removed below.
    const fs::path work = bench().dir.path() / ("receiver-" + std::to_string(run++));
    auto receiver = std::make_unique<Device>(work);
    const std::string code = receiver->engine->makeReceiveCode();
    bench().sender.engine->sendFiles(code, {file}, {}, {});
    if (unrelated) writeUnrelated(unrelatedFile);
    state.ResumeTiming();
    const auto started = Clock::now();
    const auto restored = receiver->engine->checkForFiles(code, {}, {});
    state.SetIterationTime(seconds(Clock::now() - started));
    if (restored.size() != 1) state.SkipWithError("nothing restored");
    state.PauseTiming();
    receiver.reset();
    fs::remove_all(work);
    // Dropped unwritten, as the other program's copy would not be.
    fs::remove(unrelatedFile);
    state.ResumeTiming();
  }
  finish(state, size);
}

void BM_EngineCheckForFiles(benchmark::State& state) { checkForFiles(state, false); }
void BM_EngineCheckForFilesBesideUnwrittenGiB(benchmark::State& state) {
  checkForFiles(state, true);
}

void BM_CurlUpload(benchmark::State& state) {
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path& file = bench().source(size);
  for (auto _ : state) {
    const auto started = Clock::now();
    runCurl("--output /dev/null --upload-file '" + file.string() + "' '" + server().origin() +
            "/blob'");
    state.SetIterationTime(seconds(Clock::now() - started));
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// `durable`: the download is flushed to storage before it counts as done, as a check makes its
// restored file durable before it says the file arrived; the peer a check is measured against.
void curlDownload(benchmark::State& state, bool durable) {
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path& file = bench().source(size);
  runCurl("--output /dev/null --upload-file '" + file.string() + "' '" + server().origin() +
          "/blob'");
  const fs::path target = bench().dir.path() / "curl-download.bin";
  for (auto _ : state) {
    const auto started = Clock::now();
    runCurl("--output '" + target.string() + "' '" + server().origin() + "/blob'");
    if (durable) {
      const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      const bool synced = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      if (!synced) state.SkipWithError("the download could not be synced");
    }
    state.SetIterationTime(seconds(Clock::now() - started));
    fs::remove(target);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_CurlDownload(benchmark::State& state) { curlDownload(state, false); }
void BM_CurlDownloadDurable(benchmark::State& state) { curlDownload(state, true); }

// A code that has received `count` files, every one restored and still in place: the inbox
// lists them all on every check, and each is recognised by its marker without a download.
struct RestoredInbox {
  explicit RestoredInbox(std::size_t count) : http(relay.clientOptions()) {
    core::TindrelPairedCoreConfiguration configuration;
    configuration.origin = relay.origin();
    configuration.work = dir.path() / "work";
    engine = std::make_unique<core::TindrelPairedCore>(configuration, http, keychain);
    code = engine->makeReceiveCode();
    const std::string room = *formats::PairCode::parse(code).room;
    std::string inbox = "{\"files\":[";
    for (std::size_t i = 0; i < count; ++i) {
      char id[48];
      std::snprintf(id, sizeof id, "restored-file-%010zu", i);
      const fs::path folder = engine->receivedFolder() / (".tindrel-" + std::string(id));
      fs::create_directories(folder);
      const fs::path file = folder / (std::string(id) + ".txt");
      std::ofstream(file) << i;
      engine->writePairingFile(core::PairingStore::openedName(room, id), file.string());
      if (i != 0) inbox += ',';
      inbox += "{\"id\":\"" + std::string(id) +
               "\",\"size\":1000,\"uploaded\":1000,\"complete\":true,\"direction\":\"incoming\"}";
    }
    inbox += "]}";
    relay.addFault({"GET",
                    "/api/sessions/[^/]+",
                    testing::RelayDouble::FaultKind::reply,
                    200,
                    inbox,
                    "application/json",
                    {},
                    -1});
  }

  testing::TempDir dir;
  testing::RelayDouble relay;
  testing::InMemoryKeychain keychain;
  platform::http::CurlHttpClient http;
  std::unique_ptr<core::TindrelPairedCore> engine;
  std::string code;
};

void BM_CheckRestoredInbox(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  RestoredInbox inbox(count);
  resetPeakResidentMemory();
  // Keeps every snapshot as the transfer model does, newest first.
  std::vector<formats::TindrelTransferFileProgress> shown;
  std::size_t snapshots = 0;
  const core::ProgressCallback progress =
      [&](const std::string&, const std::vector<formats::TindrelTransferFileProgress>& files) {
        shown = files;
        ++snapshots;
      };
  for (auto _ : state) {
    snapshots = 0;
    const auto restored = inbox.engine->checkForFiles(inbox.code, progress, {});
    if (restored.size() != count) state.SkipWithError("not every file was found restored");
  }
  state.counters["snapshots"] = static_cast<double>(snapshots);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_MiB"] =
      static_cast<double>(peakResidentMemoryBytes()) / static_cast<double>(kMiB);
}

// Sizes in MiB: memory must not grow from the smaller to the larger one.
BENCHMARK(BM_CurlUpload)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSend)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownloadDurable)
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCheckForFiles)
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCheckForFilesBesideUnwrittenGiB)
    ->Arg(256)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Files in the inbox.
BENCHMARK(BM_CheckRestoredInbox)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tindrel::bench

BENCHMARK_MAIN();
