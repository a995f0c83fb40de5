// A local-network send and check driven through the transfer model, next to the same transfer
// driven on the engine directly, in one run: the ratio shows what the model's worker hops and
// progress publications cost, and a watchdog timer on the GUI thread records the longest stretch
// in which that thread could not run its events while the transfer went on.
//
// Beside them, without the lab, the GUI thread's share of start-up and of a large receive: the
// engine's construction over a work folder that has received 10,000 files (and, apart, the removal
// of abandoned staging that now runs on the engine pool after the first frame), and publishing
// 5,000 received files over 5,000 earlier ones (target: under 16 ms, one frame), the progress
// snapshots of a check over a listing of up to 500,000 files, and such a check run through its
// end, where every listed file is handed back and taken in; and the end of a send whose history
// holds the entry of such a receive. Last, the start over a history that names a million received
// files with the paths a restore makes: from the model's creation to the GUI thread answering
// (target: under 1 s), and on to the entries shown.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "ReceivedHistory.h"
#include "StallWatchdog.h"
#include "controller/ActivityHistory.h"
#include "controller/EngineBundle.h"
#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/ReceivedMerge.h"
#include "core/TindrelPairedCore.h"
#include "formats/Base64Url.h"
#include "formats/TransferProgress.h"
#include "formats/Uuid.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/http/CurlHttpClient.h"
#include "support/FarNamespace.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::bench {
namespace {

namespace fs = std::filesystem;
using testing::InFarNamespace;
constexpr std::int64_t kMiB = 1 << 20;

struct LabAddresses {
  std::string receiver;  // en2, in the lab's own namespace
  std::string farNamespace;
};

// Only the lab's own addresses carry this traffic; the sender's sockets are opened in the far
// namespace so the bytes cross the lab's veth link.
std::optional<LabAddresses> labAddresses(benchmark::State& state) {
  const char* near = std::getenv("TINDREL_NETLAB_NEAR_ADDR");
  const char* farNamespace = std::getenv("TINDREL_NETLAB_FAR_NAMESPACE");
  if (std::getenv("TINDREL_NETLAB") == nullptr || near == nullptr || farNamespace == nullptr) {
    state.SkipWithError(
        "needs the network lab: run tests/netlab/netlab build/bench/bench_controller");
    return std::nullopt;
  }
  return LabAddresses{near, farNamespace};
}

std::uint32_t addressBits(const std::string& dotted) {
  in_addr address{};
  if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1)
    throw std::invalid_argument("not an IPv4 address: " + dotted);
  return ntohl(address.s_addr);
}

fs::path makeRandomFile(const fs::path& folder, std::int64_t size) {
  const fs::path path = folder / "source.bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::int64_t done = 0; done < size; done += kMiB) {
    const platform::Bytes chunk = platform::randomBytes(kMiB);
    out.write(reinterpret_cast<const char*>(chunk.data()), kMiB);
  }
  return path;
}

// A receiving engine on the lab's near address and a sending engine bundle, as two devices.
struct TwoDevices {
  explicit TwoDevices(const LabAddresses& lab, std::int64_t size)
      : source(makeRandomFile(dir.path(), size)) {
    core::TindrelPairedCoreConfiguration receiving;
    receiving.work = dir / "receiver";
    receiving.receiverOptions.chooseAddress = [address = lab.receiver] {
      return *lan::choosePrivateIPv4({{"en2", addressBits(address), true, true}});
    };
    receiver =
        controller::makeEngineBundle(receiving, std::make_shared<platform::http::CurlHttpClient>(),
                                     std::make_shared<testing::InMemoryKeychain>());
    core::TindrelPairedCoreConfiguration sending;
    sending.work = dir / "sender";
    sender =
        controller::makeEngineBundle(sending, std::make_shared<platform::http::CurlHttpClient>(),
                                     std::make_shared<testing::InMemoryKeychain>());
    code = receiver->core().makeReceiveCode();
  }

  void removeRestored(const std::vector<fs::path>& restored) const {
    for (const auto& file : restored) fs::remove_all(file.parent_path());
  }

  testing::TempDir dir;
  fs::path source;
  std::shared_ptr<controller::EngineBundle> receiver;
  std::shared_ptr<controller::EngineBundle> sender;
  std::string code;
};

// Seconds per send and check of the last direct run, for the ratio of the model's run.
double gEngineSecondsPerTransfer = 0;

void report(benchmark::State& state, std::int64_t size) {
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_rss_MiB"] =
      static_cast<double>(peakResidentMemoryBytes()) / static_cast<double>(kMiB);
}

void EngineDirect(benchmark::State& state) {
  const auto lab = labAddresses(state);
  if (!lab) return;
  const std::int64_t size = state.range(0) * kMiB;
  TwoDevices devices(*lab, size);
  resetPeakResidentMemory();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      const InFarNamespace far(lab->farNamespace);
      devices.sender->core().sendFiles(devices.code, {devices.source}, {}, {});
    }
    const auto restored = devices.receiver->core().checkForFiles(devices.code, {}, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (restored.size() != 1) state.SkipWithError("nothing restored");
    devices.removeRestored(restored);
    state.ResumeTiming();
  }
  gEngineSecondsPerTransfer = seconds / static_cast<double>(state.iterations());
  report(state, size);
}

void ThroughModel(benchmark::State& state) {
  const auto lab = labAddresses(state);
  if (!lab) return;
  const std::int64_t size = state.range(0) * kMiB;
  TwoDevices devices(*lab, size);
  testing::TempDir support;
  controller::MacTransferSetup setup;
  setup.support = support.path();
  controller::MacTransfer model(nullptr, devices.sender, setup);
  int publications = 0;
  QObject::connect(&model, &controller::MacTransfer::transferProgressChanged,
                   [&publications] { ++publications; });

  StallWatchdog watchdog;
  resetPeakResidentMemory();
  double seconds = 0;
  std::vector<fs::path> restored;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    watchdog.start();
    restored.clear();
    const auto sender = devices.sender;
    const auto receiver = devices.receiver;
    const std::string code = devices.code;
    const fs::path source = devices.source;
    const std::string farNamespace = lab->farNamespace;
    model.startOperation(
        QStringLiteral("Preparing encrypted packages…"),
        controller::MacActiveTransfer::make(controller::MacMethod::wireless,
                                            controller::MacDirection::send, {},
                                            std::chrono::system_clock::now()),
        false, false,
        [&restored, sender, receiver, code, source,
         farNamespace](controller::OperationContext context) -> QCoro::Task<void> {
          auto send = controller::runOn(controller::enginePool(), [=] {
            const InFarNamespace far(farNamespace);
            sender->core().sendFiles(code, {source}, context.progressCallback(),
                                     context.statusCallback(), context.stopToken());
          });
          co_await std::move(send);
          auto check = controller::runOn(controller::enginePool(), [=] {
            return receiver->core().checkForFiles(code, context.progressCallback(),
                                                  context.statusCallback(), context.stopToken());
          });
          restored = co_await std::move(check);
        });
    while (model.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    watchdog.stop();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (model.noticeIsError() || restored.size() != 1) state.SkipWithError("transfer failed");
    devices.removeRestored(restored);
    state.ResumeTiming();
  }
  report(state, size);
  const double perTransfer = seconds / static_cast<double>(state.iterations());
  if (gEngineSecondsPerTransfer > 0)
    state.counters["ratio_to_engine"] = gEngineSecondsPerTransfer / perTransfer;
  state.counters["gui_stall_max_ms"] = watchdog.longestStallMs();
  state.counters["publications"] =
      static_cast<double>(publications) / static_cast<double>(state.iterations());
}

BENCHMARK(EngineDirect)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ThroughModel)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- start-up and a large receive, on the GUI thread

constexpr int kReceivedFolders = 10'000;
constexpr int kReceivedFiles = 5'000;

// A work folder as 10,000 receives leave it: one staging-named folder per restored file.
void fillReceived(const fs::path& work) {
  const fs::path received = work / "received";
  fs::create_directories(received);
  for (int i = 0; i < kReceivedFolders; ++i) {
    std::string name = formats::newUuidText();
    const fs::path folder = received / (".tindrel-" + name);
    fs::create_directory(folder);
    std::ofstream(folder / ("photo-" + std::to_string(i) + ".jpg")) << "x";
  }
}

std::unique_ptr<core::TindrelPairedCore> makeEngine(const fs::path& work,
                                                    platform::http::HttpClient& http,
                                                    platform::keychain::Keychain& keychain) {
  core::TindrelPairedCoreConfiguration configuration;
  configuration.work = work;
  return std::make_unique<core::TindrelPairedCore>(configuration, http, keychain);
}

// What building the engine costs the GUI thread before the first frame.
void EngineStartWithReceivedFolders(benchmark::State& state) {
  testing::TempDir dir;
  fillReceived(dir.path());
  platform::http::CurlHttpClient http;
  testing::InMemoryKeychain keychain;
  for (auto _ : state) {
    auto engine = makeEngine(dir.path(), http, keychain);
    benchmark::DoNotOptimize(engine.get());
  }
}

// The removal of abandoned staging over the same folder: what the constructor used to do on the
// GUI thread, now run on the engine pool after the first frame.
void StagingRemovalWithReceivedFolders(benchmark::State& state) {
  testing::TempDir dir;
  fillReceived(dir.path());
  platform::http::CurlHttpClient http;
  testing::InMemoryKeychain keychain;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = makeEngine(dir.path(), http, keychain);
    state.ResumeTiming();
    engine->removeAbandonedStaging();
  }
}

QList<controller::MacTransferFile> receivedFiles(const std::string& prefix) {
  std::vector<fs::path> paths;
  for (int i = 0; i < kReceivedFiles; ++i)
    paths.push_back(fs::path("/received") / (".tindrel-" + prefix + std::to_string(i)) /
                    (prefix + std::to_string(i) + ".jpg"));
  return controller::describeFiles(paths);
}

// The merge alone: 5,000 new files over 5,000 earlier ones and their 5,000-file receive entry.
void MergeReceived(benchmark::State& state) {
  const auto earlier = receivedFiles("earlier-");
  const auto batch = receivedFiles("new-");
  controller::MacTransferRecord record;
  record.direction = QStringLiteral("Receive");
  for (const auto& file : earlier) record.files.push_back(file.url);
  const QList<controller::MacTransferRecord> history{record};
  for (auto _ : state) {
    auto merge = controller::mergeReceived(batch, earlier, history);
    benchmark::DoNotOptimize(merge.restored.data());
  }
}

// All of it on the GUI thread: the merge, the list model's reset, the notice and the activity
// entry with its history file written.
void HandleReceived(benchmark::State& state) {
  const auto earlier = receivedFiles("earlier-");
  const auto batch = receivedFiles("new-");
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir;
    auto keychain = std::make_shared<testing::InMemoryKeychain>();
    platform::http::CurlHttpClientOptions options;
    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = dir.path() / "support";
    controller::MacTransferSetup setup;
    setup.support = configuration.work;
    controller::MacTransfer model(
        nullptr,
        controller::makeEngineBundle(
            configuration, std::make_shared<platform::http::CurlHttpClient>(options), keychain),
        setup);
    model.handleReceived(earlier, controller::MacMethod::wireless);
    state.ResumeTiming();
    model.handleReceived(batch, controller::MacMethod::wireless);
    state.PauseTiming();
    if (model.restored().size() != 2 * kReceivedFiles) state.SkipWithError("files were lost");
    state.ResumeTiming();
  }
}

// ---- a check's progress over a long listing, on the GUI thread

// The check of a code whose inbox lists `range(0)` files, as the model receives it: a worker
// posts whole-list snapshots through the operation's real callback (each file verified and
// restored in turn, then the rest completed at once as files an earlier check restored), while
// a watchdog on the GUI thread records the longest stretch it was held. Target: no pass over
// 50 ms at 500,000 entries.
constexpr std::size_t kFreshFiles = 20;

void CheckProgressOnGuiThread(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<formats::TindrelTransferFileProgress> queued(count);
  for (std::size_t i = 0; i < count; ++i) {
    queued[i].id = static_cast<int>(i);
    queued[i].name = "Encrypted package " + std::to_string(i + 1);
    queued[i].phase = formats::kQueuedPhase;
    queued[i].totalBytes = 2 * 4096;
  }
  testing::TempDir support;
  controller::MacTransferSetup setup;
  setup.support = support.path() / "support";
  core::TindrelPairedCoreConfiguration configuration;
  configuration.work = setup.support;
  controller::MacTransfer model(
      nullptr,
      controller::makeEngineBundle(configuration,
                                   std::make_shared<platform::http::CurlHttpClient>(),
                                   std::make_shared<testing::InMemoryKeychain>()),
      setup);
  int publications = 0;
  QObject::connect(&model, &controller::MacTransfer::transferProgressChanged,
                   [&publications] { ++publications; });
  StallWatchdog watchdog;
  for (auto _ : state) {
    watchdog.start();
    model.startOperation(
        QStringLiteral("Checking for files…"),
        controller::MacActiveTransfer::make(controller::MacMethod::wireless,
                                            controller::MacDirection::receive, {},
                                            std::chrono::system_clock::now()),
        true, false, [&queued](controller::OperationContext context) -> QCoro::Task<void> {
          auto check = controller::runOn(controller::enginePool(), [&queued, context] {
            auto files = queued;
            const auto progress = context.progressCallback();
            progress("Checking for files", files);
            for (std::size_t i = 0; i < std::min(kFreshFiles, files.size()); ++i) {
              files[i].phase = "Verifying";
              files[i].completedBytes = 4096;
              progress("Verifying", files);
              files[i].phase = "Restored";
              files[i].completedBytes = files[i].totalBytes;
              files[i].isComplete = true;
              files[i].restoredFile = "/received/.tindrel-x/" + files[i].name + ".jpg";
              progress("Restored", files);
            }
            for (std::size_t i = kFreshFiles; i < files.size(); ++i) {
              files[i].phase = "Restored";
              files[i].completedBytes = files[i].totalBytes;
              files[i].isComplete = true;
            }
            progress("Restored", files);
          });
          co_await std::move(check);
        });
    while (model.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Clearing the finished transfer is a GUI-thread pass of its own.
    model.finishTransfer();
    QCoreApplication::processEvents();
    watchdog.stop();
  }
  state.counters["gui_stall_max_ms"] = watchdog.longestStallMs();
  state.counters["publications"] =
      static_cast<double>(publications) / static_cast<double>(state.iterations());
}

// ---- a whole check over a long listing, as the GUI thread lives it

// The check of a code whose inbox lists `range(0)` files, from its first progress report to the
// model's end of the operation and the Done that clears its screen: the same reports as above,
// then every listed file handed back as restored (restored now or by an earlier check), as the
// engine returns them. `range(1)` 0: the first check, into an empty history; 1: a repeated check,
// whose files an earlier check already recorded. The watchdog runs only over the measured check.
// Target: no pass over 50 ms at 100,000 and 500,000 files.
void postListingProgress(const controller::OperationContext& context,
                         std::vector<formats::TindrelTransferFileProgress> files) {
  const auto progress = context.progressCallback();
  progress("Checking for files", files);
  for (std::size_t i = 0; i < std::min(kFreshFiles, files.size()); ++i) {
    files[i].phase = "Restored";
    files[i].completedBytes = files[i].totalBytes;
    files[i].isComplete = true;
    progress("Restored", files);
  }
  for (auto& file : files) {
    file.phase = "Restored";
    file.completedBytes = file.totalBytes;
    file.isComplete = true;
  }
  progress("Restored", files);
}

// `atEnd` runs on the GUI thread when the engine's part is over.
void runListedCheck(controller::MacTransfer& model,
                    const std::vector<formats::TindrelTransferFileProgress>& queued,
                    const std::vector<fs::path>& restored, const std::function<void()>& atEnd) {
  QPointer<controller::MacTransfer> self(&model);
  model.startOperation(
      controller::MacTransfer::kCheckingForFiles,
      controller::MacActiveTransfer::make(controller::MacMethod::wireless,
                                          controller::MacDirection::receive, {},
                                          std::chrono::system_clock::now()),
      true, false,
      [self, &queued, &restored,
       &atEnd](controller::OperationContext context) -> QCoro::Task<void> {
        // As the model's local-network check: the engine's files described and merged on the
        // worker, with the paths of those it opened from the spool, then taken in on the GUI
        // thread.
        struct Found {
          controller::PreparedReceive received;
          std::vector<fs::path> opened;
        };
        auto check = controller::runOn(
            controller::enginePool(), [&queued, &restored, context, base = self->receivedBase()] {
              postListingProgress(context, queued);
              return Found{controller::prepareReceived(controller::describeFiles(restored), base),
                           restored};
            });
        Found found = co_await std::move(check);
        atEnd();
        auto take = controller::MacTransfer::takeReceived(self, std::move(found.received),
                                                          controller::MacMethod::wireless,
                                                          std::move(found.opened));
        co_await std::move(take);
      });
  while (model.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  model.finishTransfer();
  QCoreApplication::processEvents();
}

void CheckThroughEndOnGuiThread(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool repeated = state.range(1) != 0;
  std::vector<formats::TindrelTransferFileProgress> queued(count);
  std::vector<fs::path> restored(count);
  for (std::size_t i = 0; i < count; ++i) {
    queued[i].id = static_cast<int>(i);
    queued[i].name = "Encrypted package " + std::to_string(i + 1);
    queued[i].phase = formats::kQueuedPhase;
    queued[i].totalBytes = 2 * 4096;
    restored[i] = fs::path("/received") / (".tindrel-" + std::to_string(i)) /
                  ("photo-" + std::to_string(i) + ".jpg");
  }
  StallWatchdog watchdog;
  double endStallMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir support;
    controller::MacTransferSetup setup;
    setup.support = support.path() / "support";
    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = setup.support;
    auto model = std::make_unique<controller::MacTransfer>(
        nullptr,
        controller::makeEngineBundle(configuration,
                                     std::make_shared<platform::http::CurlHttpClient>(),
                                     std::make_shared<testing::InMemoryKeychain>()),
        setup);
    if (repeated) runListedCheck(*model, queued, restored, [] {});
    state.ResumeTiming();
    watchdog.start();
    runListedCheck(*model, queued, restored, [&watchdog] { watchdog.startPhase(); });
    watchdog.stop();
    endStallMs = std::max(endStallMs, watchdog.phaseStallMs());
    state.PauseTiming();
    const QString expected = repeated
                                 ? QStringLiteral("You already have these files.")
                                 : QString::number(count) + QStringLiteral(" files ready to open.");
    if (model->restored().size() != static_cast<qsizetype>(count) ||
        model->noticeText() != expected || model->records().size() != 1)
      state.SkipWithError("the check did not end as a check of these files");
    model.reset();
    // What the model left for the workers to free is not part of the next check.
    controller::queryPool().waitForDone();
    controller::enginePool().waitForDone();
    state.ResumeTiming();
  }
  state.counters["gui_stall_max_ms"] = watchdog.longestStallMs();
  // From the engine's result on the GUI thread through the Done.
  state.counters["gui_stall_end_ms"] = endStallMs;
}

// ---- the end of a send over a long history, as the GUI thread lives it

// A history of 100 entries whose 50th is the receive of `range(0)` files, as "history.json" holds
// it, and a cable send of one small file through the model: from the send's success notice (the
// engine's part is over) through the activity entry, the end of the operation and the Done.
// `range(1)` 0: the first send after start; 1: a send that follows another one, whose entry is
// already in the history. Target: no pass over 50 ms at 500,000 files.
std::string historyWithALongReceive(std::size_t count) {
  QList<controller::MacTransferRecord> records;
  for (int i = 0; i < controller::ActivityHistory::kLimit; ++i) {
    controller::MacTransferRecord record;
    record.id = QUuid::createUuid();
    record.date = std::chrono::system_clock::now() - std::chrono::minutes(i);
    record.method = QStringLiteral("Wireless");
    record.direction = QStringLiteral("Send");
    record.names = {QStringLiteral("note-%1.txt").arg(i)};
    record.files = {QUrl::fromLocalFile(QStringLiteral("/home/u/note-%1.txt").arg(i))};
    if (i == controller::ActivityHistory::kLimit / 2) {
      record.direction = QStringLiteral("Receive");
      record.names.clear();
      record.files.clear();
      record.names.reserve(static_cast<qsizetype>(count));
      record.files.reserve(static_cast<qsizetype>(count));
      for (std::size_t file = 0; file < count; ++file) {
        const QString name = QStringLiteral("photo-%1.jpg").arg(file);
        record.names.push_back(name);
        record.files.push_back(QUrl::fromLocalFile(
            QStringLiteral("/home/u/.local/share/Tindrel/received/.tindrel-%1/").arg(file) + name));
      }
    }
    records.push_back(std::move(record));
  }
  return controller::encodeRecords(records);
}

// Sends `file` by cable to `code` and waits for the end and the Done.
bool sendByCable(controller::MacTransfer& model, const fs::path& file, const QString& code) {
  model.setSendCode(code);
  model.setSelected({controller::MacTransferFile::fromPath(file)});
  model.send(controller::MacMethod::cable, nullptr);
  if (!model.isBusy()) return false;
  while (model.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const bool sent =
      !model.noticeIsError() && model.activeTransfer() &&
      model.activeTransfer()->outcome == controller::MacActiveTransfer::Outcome::finished;
  model.finishTransfer();
  QCoreApplication::processEvents();
  return sent;
}

void SendEndOnGuiThread(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool repeated = state.range(1) != 0;
  const std::string history = historyWithALongReceive(count);
  const QString code =
      QString::fromStdString("TD1C." + formats::encodeBase64Url(platform::randomKey256()));
  StallWatchdog watchdog;
  double endStallMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir;
    controller::MacTransferSetup setup;
    setup.support = dir.path() / "support";
    fs::create_directories(setup.support);
    std::ofstream(setup.support / controller::ActivityHistory::kFileName, std::ios::binary)
        << history;
    const fs::path file = dir.path() / "note.txt";
    std::ofstream(file) << "a short note";
    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = setup.support;
    auto model = std::make_unique<controller::MacTransfer>(
        nullptr,
        controller::makeEngineBundle(configuration,
                                     std::make_shared<platform::http::CurlHttpClient>(),
                                     std::make_shared<testing::InMemoryKeychain>()),
        setup);
    model->waitForHistory();
    if (model->records().size() != controller::ActivityHistory::kLimit)
      state.SkipWithError("the history was not read");
    if (repeated && !sendByCable(*model, file, code)) state.SkipWithError("the first send failed");
    // The engine's part is over once the send's own notice shows.
    const auto atEnd =
        QObject::connect(model.get(), &controller::MacTransfer::noticeChanged, [&watchdog, &model] {
          if (model->noticeText() == controller::MacTransfer::kPackagesReady) watchdog.startPhase();
        });
    state.ResumeTiming();
    watchdog.start();
    const bool sent = sendByCable(*model, file, code);
    watchdog.stop();
    endStallMs = std::max(endStallMs, watchdog.phaseStallMs());
    state.PauseTiming();
    QObject::disconnect(atEnd);
    if (!sent || model->records().size() != controller::ActivityHistory::kLimit ||
        model->records().front().direction != QStringLiteral("Send"))
      state.SkipWithError("the send did not end as a send");
    model.reset();
    // What the model left for the workers to write and free is not part of the next send.
    controller::queryPool().waitForDone();
    controller::enginePool().waitForDone();
    state.ResumeTiming();
  }
  state.counters["gui_stall_max_ms"] = watchdog.longestStallMs();
  // From the send's success notice on the GUI thread through the Done.
  state.counters["gui_stall_end_ms"] = endStallMs;
}

// ---- the start over a long history, as the GUI thread lives it

// Time from before the model is made to the first event the GUI thread runs after it (a click,
// a frame), and, as counters, to the entries shown and the longest the GUI thread was held
// over all of it.
void StartOverLongHistory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  testing::TempDir dir;
  controller::MacTransferSetup setup;
  setup.support = dir.path() / "support";
  fs::create_directories(setup.support);
  std::ofstream(setup.support / controller::ActivityHistory::kFileName, std::ios::binary)
      << historyNamingReceivedFiles(count);
  core::TindrelPairedCoreConfiguration configuration;
  configuration.work = setup.support;
  StallWatchdog watchdog;
  double shownMs = 0;
  double answeredMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = controller::makeEngineBundle(configuration,
                                               std::make_shared<platform::http::CurlHttpClient>(),
                                               std::make_shared<testing::InMemoryKeychain>());
    watchdog.start();
    QElapsedTimer clock;
    state.ResumeTiming();
    clock.start();
    auto model = std::make_unique<controller::MacTransfer>(nullptr, engine, setup);
    bool answered = false;
    QTimer::singleShot(0, [&answered] { answered = true; });
    while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.PauseTiming();
    answeredMs = std::max(answeredMs, double(clock.nsecsElapsed()) / 1e6);
    while (model->records().size() != controller::ActivityHistory::kLimit &&
           clock.elapsed() < 600'000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    shownMs = std::max(shownMs, double(clock.nsecsElapsed()) / 1e6);
    watchdog.stop();
    qsizetype named = 0;
    for (const auto& record : model->records()) named += record.files.size();
    if (named != static_cast<qsizetype>(count))
      state.SkipWithError("the history was not read whole");
    model.reset();
    controller::queryPool().waitForDone();
    controller::enginePool().waitForDone();
    state.ResumeTiming();
  }
  state.counters["answered_ms"] = answeredMs;
  state.counters["shown_ms"] = shownMs;
  state.counters["gui_stall_max_ms"] = watchdog.longestStallMs();
}

BENCHMARK(EngineStartWithReceivedFolders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StagingRemovalWithReceivedFolders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MergeReceived)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HandleReceived)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(CheckProgressOnGuiThread)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Arg(500'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(CheckThroughEndOnGuiThread)
    ->ArgsProduct({{20'000, 100'000, 500'000}, {0, 1}})
    ->ArgNames({"files", "repeated"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(SendEndOnGuiThread)
    ->ArgsProduct({{500'000}, {0, 1}})
    ->ArgNames({"files", "repeated"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(StartOverLongHistory)
    ->Arg(1'000'000)
    ->ArgName("files")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tindrel::bench

int main(int argc, char** argv) {
  // The model's coroutines resume on this thread's event loop.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
