#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ArrivingRestore.h"
#include "core/PackageDownload.h"
#include "core/PairingStore.h"
#include "core/ReceiveProgress.h"
#include "core/RelayClient.h"
#include "formats/Cancellation.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"
#include "platform/FileHandle.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/http/CurlHttpClient.h"
#include "relay/RelayDouble.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using formats::TransferError;
using platform::Bytes;
using testing::RelayDouble;
using FaultKind = RelayDouble::FaultKind;

constexpr std::int64_t kRange = 64 * 1024;
constexpr std::size_t kMiB = formats::package::kChunkSize;
// Four body records, each sixteen ranges long, so a restore can fail long before the end.
constexpr std::size_t kSourceSize = 3 * kMiB + 5;
constexpr char kContentPath[] = "/api/sessions/.*/files/.*/content";

std::string rangeHeader(std::int64_t first, std::int64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// Where the first byte of body record `record` (from 0) lies in a package.
std::size_t bodyStart(std::size_t record) { return 321 + record * (kMiB + 16); }

struct Outcome {
  fs::path restored;
  // The restore's own failure, when it ended the fetch.
  std::exception_ptr restoreFailure;
};

class ArrivingRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source = dir_ / "source.bin";
    testing::writeFile(source, content_);
    const fs::path package = formats::PackageFormat::write(
        source, formats::FileStamp::of(source), dir_ / "outgoing", dir_ / "work", secret_, {});
    package_ = testing::readFile(package);
  }

  void TearDown() override { relay_.release(); }

  // Puts `bytes` on the relay as the file to fetch.
  void upload(const Bytes& bytes) {
    created_ = client_.createSession("linux", {});
    const AccessResponse access = client_.joinSession(created_.id, created_.joinCode, "linux", {});
    file_ = client_.announceFile(created_.id, access.key, "package.tdp",
                                 static_cast<std::int64_t>(bytes.size()), {});
    file_ = client_.uploadPart(created_.id, access.key, file_, 0, bytes, {});
    ASSERT_EQ(file_.uploaded, static_cast<std::int64_t>(bytes.size()));
  }

  // What the check for files does with one relay file; a failure of the download is thrown.
  Outcome fetch(std::stop_token stop = {}) {
    ReceiveProgress progress({entry()}, [this](const std::string&, const auto& files) {
      if (onSnapshot_) onSnapshot_(files.at(0).completedBytes);
    });
    ArrivingRestore arriving(received(), secret_, file_.size, stop);
    Outcome outcome;
    try {
      downloadPackage(client_, file_, created_.id, created_.key, partial_, kRange, progress, 0,
                      arriving.downloadStop(),
                      [&](std::int64_t length) { arriving.appended(partial_, length); });
    } catch (...) {
      outcome.restoreFailure = arriving.abandon();
      if (!outcome.restoreFailure || stop.stop_requested()) throw;
      return outcome;
    }
    try {
      outcome.restored = arriving.finish([&](const std::string& name, std::int64_t consumed) {
        EXPECT_EQ(std::this_thread::get_id(), testThread_) << "reported off the caller's thread";
        reports_.emplace_back(name, consumed);
      });
    } catch (...) {
      outcome.restoreFailure = std::current_exception();
    }
    return outcome;
  }

  formats::TindrelTransferFileProgress entry() const {
    formats::TindrelTransferFileProgress entry;
    entry.name = "Encrypted package 1";
    entry.phase = "Queued";
    entry.totalBytes = 2 * static_cast<std::int64_t>(package_.size());
    return entry;
  }

  std::vector<std::string> rangesRequested() const {
    std::vector<std::string> ranges;
    for (const auto& request : relay_.requests()) {
      if (request.method == "GET" && request.path.ends_with("/content"))
        ranges.push_back(request.headers.at("Range"));
    }
    return ranges;
  }

  std::size_t allRanges() const { return (package_.size() + kRange - 1) / kRange; }
  fs::path received() const { return dir_ / "received"; }
  static void expectNoRestoreIn(const fs::path& folder) {
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << folder << " keeps a restore";
  }
  static TransferError restoreError(const Outcome& outcome) {
    try {
      if (outcome.restoreFailure) std::rethrow_exception(outcome.restoreFailure);
    } catch (const TransferError& error) {
      return error;
    }
    ADD_FAILURE() << "the restore did not fail with a TransferError";
    return TransferError::message("none");
  }

  RelayDouble relay_;
  testing::TempDir dir_;
  testing::InMemoryKeychain keychain_;
  PairingStore store_{dir_.path(), keychain_};
  platform::http::CurlHttpClient http_{relay_.clientOptions()};
  RelayClient client_{http_, relay_.origin(), store_};
  const platform::Key256 secret_ = platform::randomKey256();
  const Bytes content_ = testing::patternBytes(kSourceSize, 11);
  Bytes package_;
  CreateResponse created_;
  RemoteFile file_;
  const fs::path partial_ = dir_ / "work/incoming/file.tindrel";
  const std::thread::id testThread_ = std::this_thread::get_id();
  std::function<void(std::int64_t downloaded)> onSnapshot_;
  std::vector<std::pair<std::string, std::int64_t>> reports_;
};

TEST_F(ArrivingRestoreTest, RestoresWhileDownloadingAndKeepsThePartialFileWhole) {
  upload(package_);
  const Outcome outcome = fetch();
  ASSERT_FALSE(outcome.restoreFailure);

  EXPECT_EQ(testing::readFile(outcome.restored), content_);
  EXPECT_EQ(outcome.restored.filename(), "source.bin");
  EXPECT_EQ(outcome.restored.parent_path().parent_path(), received());
  EXPECT_EQ(testing::entryNames(outcome.restored.parent_path()),
            std::vector<std::string>{"source.bin"});
  EXPECT_EQ(testing::readFile(partial_), package_) << "the download's own record is intact";
  EXPECT_EQ(rangesRequested().size(), allRanges());
  // Fault: only the newest report waited for the caller, so "Verifying" jumped to its end.
  // The last body record is five bytes long, so it and the final record may pass as one step.
  ASSERT_GE(reports_.size(), 5u) << "the header, every whole body record and the end";
  for (std::size_t i = 1; i < reports_.size(); ++i)
    EXPECT_LT(reports_[i - 1].second, reports_[i].second) << "report " << i << " out of order";
  EXPECT_EQ(reports_.back(),
            std::make_pair(std::string("source.bin"), static_cast<std::int64_t>(package_.size())));
}

// A check stopped by the user, or by a failing relay, must leave no half-restored file, and
// the next one resumes the download from the partial file and restores from its first byte.
TEST_F(ArrivingRestoreTest, AnInterruptedDownloadLeavesNoRestoreAndTheNextOneResumes) {
  constexpr std::int64_t kStopAt = 20 * kRange;  // past the first body record
  const struct {
    const char* what;
    bool byTheUser;
  } cases[] = {{"stopped by the user", true}, {"the relay failed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    upload(package_);
    fs::remove(partial_);
    std::stop_source stop;
    onSnapshot_ = [&](std::int64_t downloaded) {
      if (downloaded != kStopAt) return;
      if (c.byTheUser) {
        stop.request_stop();
      } else {
        relay_.addFault({"GET",
                         kContentPath,
                         FaultKind::reply,
                         503,
                         R"({"error":"Busy."})",
                         "application/json",
                         {},
                         1});
      }
    };
    if (c.byTheUser) {
      EXPECT_THROW(fetch(stop.get_token()), formats::CancellationError);
    } else {
      EXPECT_THROW(fetch(), TransferError);
    }
    expectNoRestoreIn(received());
    EXPECT_EQ(fs::file_size(partial_), static_cast<std::uintmax_t>(kStopAt));

    onSnapshot_ = nullptr;
    const auto before = rangesRequested().size();
    const Outcome outcome = fetch();
    ASSERT_FALSE(outcome.restoreFailure);
    EXPECT_EQ(testing::readFile(outcome.restored), content_);
    ASSERT_GT(rangesRequested().size(), before);
    EXPECT_EQ(rangesRequested()[before], rangeHeader(kStopAt, kStopAt + kRange - 1));
    fs::remove_all(outcome.restored.parent_path());
  }
}

// Fault: a record found altered on another thread stayed unreported while the reader waited for
// more of the download, so a tampered package was fetched to its end (or to a time-out).
// The download holds at a later range, and only the restore's failure can end that wait.
TEST_F(ArrivingRestoreTest, AnAlteredRecordStopsTheDownloadAndLeavesNothing) {
  Bytes altered = package_;
  altered[bodyStart(1) + 1000] ^= 0x04;
  upload(altered);
  constexpr std::int64_t kHeldAt = 40 * kRange;  // well past record 1, well before the end
  onSnapshot_ = [&](std::int64_t downloaded) {
    if (downloaded == kHeldAt)
      relay_.addFault({"GET", kContentPath, FaultKind::hold, 0, "", "", {}, 1});
  };

  const Outcome outcome = fetch();
  EXPECT_EQ(restoreError(outcome), TransferError::invalidPackage());
  expectNoRestoreIn(received());
  // It stopped once record 1 was in, and never got past the held request.
  EXPECT_GE(rangesRequested().size(), (bodyStart(2) + kRange - 1) / kRange);
  EXPECT_LE(rangesRequested().size(), static_cast<std::size_t>(kHeldAt / kRange + 1));
}

TEST_F(ArrivingRestoreTest, AnAlteredFinalRecordLeavesNoRestoredFileInPlace) {
  Bytes altered = package_;
  altered[altered.size() - 3] ^= 0x80;
  upload(altered);

  const Outcome outcome = fetch();
  EXPECT_EQ(restoreError(outcome), TransferError::invalidPackage());
  expectNoRestoreIn(received());
  EXPECT_EQ(testing::readFile(partial_), altered) << "the download itself completed";
}

// Fault: the restore asked the download to stop before it stored its failure, so a download that
// noticed the stop at once found no failure, and the check ended as stopped by the user with the
// partial download left behind. The download here appends in small steps, holds once the altered
// record is in (as one waiting for its next range), and gives up the moment the stop comes.
TEST_F(ArrivingRestoreTest, ADownloadThatStopsAtOnceStillLearnsTheRestoresFailure) {
  constexpr std::size_t kAppend = 4096;
  constexpr int kRuns = 60;
  Bytes altered = package_;
  altered[bodyStart(0) + 100] ^= 0x10;
  const std::size_t heldAt = bodyStart(1) + kAppend;
  fs::create_directories(partial_.parent_path());
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    fs::remove(partial_);
    formats::createEmptyFile(partial_);
    platform::FileHandle file = formats::openFileHandle(partial_, formats::FileAccess::writing);
    ArrivingRestore arriving(received(), secret_, static_cast<std::int64_t>(altered.size()), {});
    const std::stop_token stop = arriving.downloadStop();
    arriving.appended(partial_, 0);
    for (std::size_t written = 0; written < heldAt && !stop.stop_requested();) {
      const std::size_t n = std::min(kAppend, heldAt - written);
      file.writeAll(platform::ByteView(altered).subspan(written, n));
      written += n;
      arriving.appended(partial_, static_cast<std::int64_t>(written));
    }
    // Only the restore's failure can end this wait; the bound is for a restore that never fails.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < bound) {
    }
    ASSERT_TRUE(stop.stop_requested()) << "the altered record went unnoticed";
    const std::exception_ptr failure = arriving.abandon();
    ASSERT_TRUE(failure) << "the download stopped without the restore's failure";
    EXPECT_EQ(restoreError(Outcome{{}, failure}), TransferError::invalidPackage());
    expectNoRestoreIn(received());
  }
}

}  // namespace
}  // namespace tindrel::core
