/*
 * Checks how downloadPackage fetches a package from a relay in byte ranges into a partial file,
 * and what that file holds after a cut, a wrong reply or a stop. The fixture runs a real HTTP
 * client against a local relay double that holds one uploaded package. Tests steer the relay by
 * queuing faults, often from a progress callback so that the fault or stop lands between two
 * ranges. They then compare the partial file's bytes and the Range headers the relay recorded.
 * Calling the download twice in one test shows resuming, because both calls share the same partial
 * file and progress object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/PackageDownload.h"
#include "core/PairingStore.h"
#include "core/ReceiveProgress.h"
#include "core/RelayClient.h"
#include "formats/Cancellation.h"
#include "formats/TransferError.h"
#include "platform/http/CurlHttpClient.h"
#include "relay/RelayDouble.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

using namespace std::chrono_literals;
using formats::TransferError;
using platform::Bytes;
using testing::RelayDouble;
using FaultKind = RelayDouble::FaultKind;

// The range length handed to downloadPackage. With kSize at 132072, a full download asks for
// 0-65535, 65536-131071 and 131072-132071, the last being 1000 bytes.
constexpr std::int64_t kRange = 64 * 1024;
// Two whole ranges and a short third, so the last range is the odd one.
constexpr std::int64_t kSize = 2 * kRange + 1000;
// A pattern, not a literal path: the session and file ids differ per run, so wildcards stand in
// for them when a fault or a wait must match the content request.
constexpr char kContentPath[] = "/api/sessions/.*/files/.*/content";

// Both ends are inclusive, as in HTTP, so a range of kRange bytes from 0 ends at kRange - 1.
std::string rangeHeader(std::int64_t first, std::int64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

class PackageDownloadTest : public ::testing::Test {
 protected:
  // Plays both sides of a transfer: one device creates the session, the second joins and uploads
  // the package whole with its own access key. file_ is replaced by what each call returns, so it
  // ends up describing the finished upload. The fatal assertion keeps a test body from running
  // against a half-uploaded file.
  void SetUp() override {
    created_ = client_.createSession("linux", {});
    const AccessResponse access = client_.joinSession(created_.id, created_.joinCode, "linux", {});
    file_ = client_.announceFile(created_.id, access.key, "package.tdp", kSize, {});
    file_ = client_.uploadPart(created_.id, access.key, file_, 0, content_, {});
    ASSERT_EQ(file_.uploaded, kSize);
  }

  void TearDown() override { relay_.release(); }

  // Uses the creator's key, not the uploader's. A default token can never be stopped, so plain
  // calls run to the end or to an error.
  void download(std::stop_token stop = {}) {
    downloadPackage(client_, file_, created_.id, created_.key, partial_, kRange, progress_, 0,
                    std::move(stop));
  }

  // Lists content requests in the order the relay recorded them. One sent without a Range header
  // appears as "(none)" instead of being skipped, so it fails the comparison.
  std::vector<std::string> rangesRequested() const {
    std::vector<std::string> ranges;
    for (const auto& request : relay_.requests()) {
      if (request.method != "GET" || !request.path.ends_with("/content")) continue;
      const auto range = request.headers.find("Range");
      ranges.push_back(range == request.headers.end() ? "(none)" : range->second);
    }
    return ranges;
  }

  Bytes partialBytes() const { return testing::readFile(partial_); }
  // The length must lie between 0 and kSize, since the iterator is not checked against the end.
  Bytes prefix(std::int64_t length) const {
    return Bytes(content_.begin(), content_.begin() + length);
  }
  const formats::TindrelTransferFileProgress& entry() const { return progress_.files().at(0); }

  // Because the total is twice kSize, a finished download stands at half: 132072 of 264144 bytes,
  // and not complete.
  static formats::TindrelTransferFileProgress queuedEntry() {
    formats::TindrelTransferFileProgress entry;
    entry.name = "Encrypted package 1";
    entry.phase = "Queued";
    // The download fills the first half; verifying the package fills the second.
    entry.totalBytes = 2 * kSize;
    return entry;
  }

  // Declaration order matters from here on: the client refers to the HTTP client and the store,
  // and the store to the keychain, so each must be built before its user and destroyed after it.
  RelayDouble relay_;
  testing::TempDir dir_;
  testing::InMemoryKeychain keychain_;
  PairingStore store_{dir_.path(), keychain_};
  platform::http::CurlHttpClient http_{relay_.clientOptions()};
  RelayClient client_{http_, relay_.origin(), store_};
  const Bytes content_ = testing::patternBytes(static_cast<std::size_t>(kSize), 7);
  CreateResponse created_;
  RemoteFile file_;
  const std::filesystem::path partial_ = dir_ / "work/received/incoming/file.tindrel";

  // Called on every published snapshot, after it is recorded.
  std::function<void(const formats::TindrelTransferFileProgress&)> onSnapshot_;
  std::vector<std::string> phases_;
  // Declared after phases_ and onSnapshot_, which its callback touches. An empty onSnapshot_ is
  // skipped, so tests can clear the hook between two downloads.
  ReceiveProgress progress_{{queuedEntry()}, [this](const std::string& phase, const auto& files) {
                              phases_.push_back(phase);
                              if (onSnapshot_) onSnapshot_(files.at(0));
                            }};
};

TEST_F(PackageDownloadTest, AFullDownloadFetchesEveryRangeOnceIntoAPrivateFolder) {
  download();

  EXPECT_EQ(partialBytes(), content_);
  EXPECT_EQ(rangesRequested(), (std::vector<std::string>{rangeHeader(0, kRange - 1),
                                                         rangeHeader(kRange, 2 * kRange - 1),
                                                         rangeHeader(2 * kRange, kSize - 1)}));
  for (const auto& request : relay_.requests()) {
    if (request.method == "GET" && request.path.ends_with("/content")) {
      EXPECT_EQ(request.headers.at("Authorization"), "Bearer " + created_.key);
    }
  }
  // The download has to create this folder itself, as SetUp does not; its mode must shut out group
  // and others.
  struct stat folder {};
  ASSERT_EQ(::stat(partial_.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(entry().phase, kDownloadingPhase);
  EXPECT_EQ(entry().completedBytes, kSize);
  EXPECT_FALSE(entry().isComplete);
  for (const auto& phase : phases_) EXPECT_EQ(phase, kDownloadingPhase);
}

// A range cut off mid-body must not leave half of it in the file, and the next call resumes.
TEST_F(PackageDownloadTest, ADownloadBrokenMidRangeKeepsTheCompletedRangesAndResumes) {
  // The fault is queued once the first range is counted, so it hits the request for the second.
  onSnapshot_ = [this](const formats::TindrelTransferFileProgress& shown) {
    if (shown.completedBytes != kRange) return;
    RelayDouble::Fault cut{"GET",
                           kContentPath,
                           FaultKind::dropMidBody,
                           206,
                           std::string(static_cast<std::size_t>(kRange), 'x'),
                           "application/octet-stream",
                           {},
                           1};
    // The header is the right one for the second range, 65536-131071 of 132072, so the failure
    // comes from the broken body and not from a header check. The 'x' filler would show up in the
    // file if any of it were kept.
    cut.contentRange = "bytes " + std::to_string(kRange) + "-" + std::to_string(2 * kRange - 1) +
                       "/" + std::to_string(kSize);
    relay_.addFault(cut);
  };
  EXPECT_THROW(download(), platform::http::HttpTransportError);
  EXPECT_EQ(partialBytes(), prefix(kRange));

  // Without this, a resumed download that reports kRange again would queue another cut.
  onSnapshot_ = nullptr;
  download();
  EXPECT_EQ(partialBytes(), content_);
  // The second range appears twice, once cut and once resumed; the first is not fetched again.
  EXPECT_EQ(rangesRequested(),
            (std::vector<std::string>{
                rangeHeader(0, kRange - 1), rangeHeader(kRange, 2 * kRange - 1),
                rangeHeader(kRange, 2 * kRange - 1), rangeHeader(2 * kRange, kSize - 1)}));
}

struct PartialCase {
  const char* name;
  // Bytes already in the partial file: a prefix of the package, or garbage when longer.
  std::int64_t length;
  // The Range headers expected, in order; empty means that no request may be sent.
  std::vector<std::string> ranges;
};

// GoogleTest finds this by its argument type and prints the case name in failures instead of raw
// bytes.
void PrintTo(const PartialCase& c, std::ostream* out) { *out << c.name; }

class PackageDownloadPartial : public PackageDownloadTest,
                               public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PackageDownloadPartial, StartsFromWhatThePartialFileHolds) {
  const PartialCase& c = GetParam();
  std::filesystem::create_directories(partial_.parent_path());
  // A length beyond kSize cannot come from prefix, so the file is filled with bytes that a correct
  // result must not keep.
  testing::writeFile(partial_, c.length > kSize ? Bytes(static_cast<std::size_t>(c.length), 0xEE)
                                                : prefix(c.length));

  download();

  EXPECT_EQ(partialBytes(), content_);
  EXPECT_EQ(rangesRequested(), c.ranges);
  EXPECT_EQ(entry().phase, kDownloadingPhase);
  EXPECT_EQ(entry().completedBytes, kSize);
}

// Ranges count from the bytes already held and are not aligned to multiples of kRange: with 100
// bytes present they are 100-65635, 65636-131171 and 131172-132071. A file longer than the package
// starts again from 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageDownloadPartial,
    ::testing::Values(PartialCase{"Empty",
                                  0,
                                  {rangeHeader(0, kRange - 1), rangeHeader(kRange, 2 * kRange - 1),
                                   rangeHeader(2 * kRange, kSize - 1)}},
                      PartialCase{"MidRange",
                                  100,
                                  {rangeHeader(100, kRange + 99),
                                   rangeHeader(kRange + 100, 2 * kRange + 99),
                                   rangeHeader(2 * kRange + 100, kSize - 1)}},
                      PartialCase{"InLastRange", kSize - 10, {rangeHeader(kSize - 10, kSize - 1)}},
                      PartialCase{"Complete", kSize, {}},
                      PartialCase{"LongerThanTheRemoteFile",
                                  kSize + 5,
                                  {rangeHeader(0, kRange - 1), rangeHeader(kRange, 2 * kRange - 1),
                                   rangeHeader(2 * kRange, kSize - 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrongPartCase {
  const char* name;
  FaultKind kind;
  int status;
  bool wholeFile;
  // A 206 reply with the asked range's very bytes, whose Content-Range names this total.
  std::optional<std::int64_t> total = std::nullopt;
};

void PrintTo(const WrongPartCase& c, std::ostream* out) { *out << c.name; }

class PackageDownloadWrongPart : public PackageDownloadTest,
                                 public ::testing::WithParamInterface<WrongPartCase> {};

// Fault: a range answered with the whole file was written into the partial file before it was
// checked, so a check killed mid-reply left bytes of the wrong part for the next one to read.
// A held reply fails here only if the client refuses it from its header, not from its body.
TEST_P(PackageDownloadWrongPart, FailsWithoutWritingAnythingOfTheReply) {
  const WrongPartCase& c = GetParam();
  std::filesystem::create_directories(partial_.parent_path());
  // Ten good bytes make the asked range 10-65545, and show whether a refused reply appends to,
  // overwrites or truncates what was there.
  testing::writeFile(partial_, prefix(10));
  RelayDouble::Fault fault{"GET",
                           kContentPath,
                           c.kind,
                           c.status,
                           c.wholeFile ? std::string(content_.begin(), content_.end()) : "",
                           "application/octet-stream",
                           {},
                           1};
  // Body and range are exactly what was asked for, so the total alone is wrong: for kSize + 1 the
  // header reads "bytes 10-65545/132073" where 132072 is due.
  if (c.total) {
    fault.body = std::string(content_.begin() + 10, content_.begin() + kRange + 10);
    fault.contentRange =
        "bytes 10-" + std::to_string(kRange + 9) + "/" + std::to_string(*c.total);
  }
  relay_.addFault(fault);

  try {
    download();
    ADD_FAILURE() << "no TransferError was thrown";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), RelayClient::kWrongPart);
  }
  EXPECT_EQ(partialBytes(), prefix(10));
  // One request only: a wrong part ends the download without a retry.
  EXPECT_EQ(rangesRequested(), std::vector<std::string>{rangeHeader(10, kRange + 9)});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageDownloadWrongPart,
    ::testing::Values(
        WrongPartCase{"WrongContentRange", FaultKind::wrongContentRange, 0, false},
        WrongPartCase{"ShortRange", FaultKind::shortRange, 0, false},
        WrongPartCase{"WholeFileWithStatus200", FaultKind::reply, 200, true},
        WrongPartCase{"WholeFileSlowlyWithStatus200", FaultKind::wholeFileHeld, 200, false},
        WrongPartCase{"WholeFileSlowlyWithStatus206", FaultKind::wholeFileHeld, 206, false},
        // The right range of another file: only the total after the slash tells.
        WrongPartCase{"RightRangeOfALongerFile", FaultKind::reply, 206, false, kSize + 1},
        WrongPartCase{"RightRangeOfAShorterFile", FaultKind::reply, 206, false, kSize - 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageDownloadTest, AStopBeforeTheFirstRangeRequestsNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(download(stop.get_token()), formats::CancellationError);
  EXPECT_TRUE(rangesRequested().empty());
  EXPECT_EQ(partialBytes(), Bytes{});
}

// The stop is raised while the first range is being reported, so it must be noticed before a
// second request goes out. The next call then adds two requests, three in all.
TEST_F(PackageDownloadTest, AStopBetweenRangesKeepsTheCompletedOnesForTheNextCall) {
  std::stop_source stop;
  onSnapshot_ = [&](const formats::TindrelTransferFileProgress& shown) {
    if (shown.completedBytes == kRange) stop.request_stop();
  };
  EXPECT_THROW(download(stop.get_token()), formats::CancellationError);
  EXPECT_EQ(partialBytes(), prefix(kRange));
  EXPECT_EQ(rangesRequested().size(), 1u);

  onSnapshot_ = nullptr;
  download();
  EXPECT_EQ(partialBytes(), content_);
  EXPECT_EQ(rangesRequested().back(), rangeHeader(2 * kRange, kSize - 1));
  EXPECT_EQ(rangesRequested().size(), 3u);
}

// The HTTP layer's own stop failure must reach callers as the one cancellation type.
TEST_F(PackageDownloadTest, AStopDuringARequestEndsPromptlyAsACancellation) {
  relay_.addFault({"GET", kContentPath, FaultKind::hold, 0, "", "", {}, 1});
  std::stop_source stop;
  // Needs a thread of its own; a deferred task would not start until get(), after the stop.
  auto running = std::async(std::launch::async, [&] { download(stop.get_token()); });
  // Waiting until the relay has the request makes the stop land during it, not before it, which
  // another test covers.
  ASSERT_TRUE(relay_.waitForRequests("GET", kContentPath));
  ASSERT_EQ(rangesRequested().size(), 1u);
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop.request_stop();
  // get() rethrows what the download threw on its thread. The time limit below shows that the stop
  // broke off the held request rather than waiting for a reply.
  EXPECT_THROW(running.get(), formats::CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 2s);
  EXPECT_EQ(partialBytes(), Bytes{});
}

}  // namespace
}  // namespace tindrel::core
