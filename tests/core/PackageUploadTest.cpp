/*
 * Runs uploadPackage through a CurlHttpClient against a RelayDouble and checks what was sent, what
 * the relay holds and what progress was reported. The fixture creates and joins a session first;
 * upload() then sends a package in 64 KiB parts, and the checks read offsets and the file id back
 * from the relay's request log. That log and reports_ both grow across uploads within one test, so
 * a test that uploads twice must clear or allow for the earlier entries. Faults queued on the
 * relay, or actions run from the progress callback, decide where an upload breaks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/PackageUpload.h"
#include "core/PairingStore.h"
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
using Report = std::pair<std::int64_t, std::int64_t>;

// The part size handed to uploadPackage. The failure table spells out 131072, which is two of
// these, in its JSON replies, so changing this value means changing those literals too.
constexpr std::int64_t kPart = 64 * 1024;
// A pattern rather than a literal path, because the session and file ids are only known at run
// time.
constexpr char kPartPath[] = "/api/sessions/.*/files/.*/content";

class PackageUploadTest : public ::testing::Test {
 protected:
  // Both sides of the session are needed: uploads use the joiner's access_.key, while the download
  // check uses the creator's created_.key. These requests are already in the relay's log when a
  // test body starts.
  void SetUp() override {
    created_ = client_.createSession("linux", {});
    access_ = client_.joinSession(created_.id, created_.joinCode, "linux", {});
  }

  // Keeps the bytes in content_ for later comparison with what the relay holds. The file name is
  // fixed, so a second call in one test would replace both the file and content_.
  std::filesystem::path writePackage(std::size_t size) {
    content_ = testing::patternBytes(size, 7);
    const auto path = dir_ / "a1b2.tdp";
    testing::writeFile(path, content_);
    return path;
  }

  // Every progress report lands in reports_; `hook` runs after it, inside the callback.
  void upload(const std::filesystem::path& package, std::stop_token stop = {},
              const UploadProgress& hook = {}) {
    uploadPackage(
        client_, package, created_.id, access_.key, kPart,
        [&](std::int64_t uploaded, std::int64_t size) {
          // Recorded before the hook runs, so a report is kept even when the hook arms a fault,
          // shrinks the file or requests a stop.
          reports_.emplace_back(uploaded, size);
          if (hook) hook(uploaded, size);
        },
        stop);
  }

  // Lists parts as the relay received them, in order, including ones it refused: a part answered
  // with an error still counts as sent.
  std::vector<std::string> putOffsets() const {
    std::vector<std::string> offsets;
    for (const auto& request : relay_.requests())
      if (request.method == "PUT") offsets.push_back(request.query.at("offset"));
    return offsets;
  }

  // The file id, as the first part upload named it in its path.
  std::string announcedId() const {
    for (const auto& request : relay_.requests()) {
      if (request.method != "PUT") continue;
      const std::string& path = request.path;
      // For a path ending in "/files/abc/content", end is the slash before "content" and start is
      // the character after the slash before "abc", which leaves "abc".
      const auto end = path.rfind("/content");
      const auto start = path.rfind('/', end - 1) + 1;
      return path.substr(start, end - start);
    }
    // With no part sent there is no id to read, so held() is only meaningful once an upload has
    // sent at least one part.
    return {};
  }

  std::string held() const { return relay_.heldBytes(announcedId()); }

  std::string contentText() const { return std::string(content_.begin(), content_.end()); }

  // Called before upload() it hits the first part; called from the progress hook it hits the part
  // that follows the one just confirmed.
  void failNextPart(int status, const std::string& body, FaultKind kind = FaultKind::reply) {
    relay_.addFault({"PUT", kPartPath, kind, status, body, "application/json", {}, 1});
  }

  // Declaration order matters here: http_ takes its options from relay_, store_ uses dir_ and
  // keychain_, and client_ is built from http_, relay_ and store_. Members are constructed top to
  // bottom and destroyed in reverse, so a dependency must stay above its user.
  RelayDouble relay_;
  testing::TempDir dir_;
  testing::InMemoryKeychain keychain_;
  PairingStore store_{dir_.path(), keychain_};
  platform::http::CurlHttpClient http_{relay_.clientOptions()};
  RelayClient client_{http_, relay_.origin(), store_};
  CreateResponse created_;
  AccessResponse access_;
  Bytes content_;
  std::vector<Report> reports_;
};

// ---- Whole uploads ----

struct SizeCase {
  const char* name;
  std::int64_t size;
  // Where each part should start; the expected progress reports are derived from these too.
  std::vector<std::int64_t> offsets;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class PackageUploadSize : public PackageUploadTest,
                          public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PackageUploadSize, ArrivesWholeInPartsWithAReportPerConfirmedPart) {
  const SizeCase& c = GetParam();
  upload(writePackage(static_cast<std::size_t>(c.size)));

  // An upload starting from nothing reports zero before its first part.
  std::vector<Report> expectedReports{{0, c.size}};
  std::vector<std::string> expectedOffsets;
  for (std::size_t i = 0; i < c.offsets.size(); ++i) {
    expectedOffsets.push_back(std::to_string(c.offsets[i]));
    // A confirmed part reports the start of the next one, and the last part reports the full size.
    // For 196708 bytes the reports run 0, 65536, 131072, 196608, 196708.
    const std::int64_t next = i + 1 < c.offsets.size() ? c.offsets[i + 1] : c.size;
    expectedReports.emplace_back(next, c.size);
  }
  EXPECT_EQ(reports_, expectedReports);
  EXPECT_EQ(putOffsets(), expectedOffsets);
  ASSERT_EQ(held(), contentText());

  // The range's end is inclusive, hence size - 1: the one-byte package asks for 0 to 0.
  const Bytes downloaded =
      client_.downloadRange(created_.id, created_.key, announcedId(), 0, c.size - 1, c.size, {});
  EXPECT_EQ(downloaded, content_);

  // Three requests come before the announcement in the log, so an extra request in SetUp or ahead
  // of the announcement would shift this index.
  const RelayDouble::Request announce = relay_.requests()[3];
  EXPECT_EQ(announce.method, "POST");
  EXPECT_EQ(announce.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(announce.body, R"({"name":"a1b2.tdp","size":)" + std::to_string(c.size) + "}");
}

// The sizes sit around the part boundary. An exact multiple must not produce an empty trailing
// part: 131072 bytes make two parts, not three.
INSTANTIATE_TEST_SUITE_P(PackageUploadTable, PackageUploadSize,
                         ::testing::Values(SizeCase{"OneByte", 1, {0}},
                                           SizeCase{"UnderOnePart", kPart - 1, {0}},
                                           SizeCase{"ExactlyOnePart", kPart, {0}},
                                           SizeCase{"ExactlyTwoParts", 2 * kPart, {0, kPart}},
                                           SizeCase{"ThreePartsAndABit",
                                                    3 * kPart + 100,
                                                    {0, kPart, 2 * kPart, 3 * kPart}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageUploadTest, APackageTheRelayHoldsWhollyIsReportedOnceAndNotSentAgain) {
  const auto package = writePackage(2 * kPart);
  upload(package);
  reports_.clear();
  upload(package);
  EXPECT_EQ(reports_, (std::vector<Report>{{2 * kPart, 2 * kPart}}));
  // Both parts come from the first upload; the request log was not cleared, so a resend would
  // raise this to four.
  EXPECT_EQ(putOffsets().size(), 2u);
}

// ---- Failures and retries ----

TEST_F(PackageUploadTest, ARetryAfterALaterPartFailsResumesFromTheRelaysCount) {
  const std::int64_t size = 4 * kPart + 10;
  const auto package = writePackage(static_cast<std::size_t>(size));
  try {
    upload(package, {}, [&](std::int64_t uploaded, std::int64_t) {
      // The report of 131072 arrives before the third part is sent, so the fault lands on that
      // part and the first two stay held.
      if (uploaded == 2 * kPart) failNextPart(507, R"({"error":"The relay is out of space."})");
    });
    ADD_FAILURE() << "the third part did not fail";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), "The relay is out of space.");
  }
  EXPECT_EQ(held(), contentText().substr(0, 2 * kPart));
  EXPECT_EQ(putOffsets().size(), 3u);

  reports_.clear();
  upload(package);
  // The retry's first report is the relay's count, not zero.
  EXPECT_EQ(reports_.front(), (Report{2 * kPart, size}));
  EXPECT_EQ(reports_.back(), (Report{size, size}));
  const std::vector<std::string> offsets = putOffsets();
  // Earlier parts must not travel again: only the failed part and those after it are sent.
  EXPECT_EQ(std::vector<std::string>(offsets.begin() + 3, offsets.end()),
            (std::vector<std::string>{std::to_string(2 * kPart), std::to_string(3 * kPart),
                                      std::to_string(4 * kPart)}));
  EXPECT_EQ(held(), contentText());
}

struct FailureCase {
  const char* name;
  const char* method;
  int status;
  const char* body;
  const char* text;
  // Zero when the announcement already fails, one when the first part is refused: a failure must
  // not be followed by more parts.
  std::size_t putsSent;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PackageUploadFailure : public PackageUploadTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PackageUploadFailure, FailsWithTheTextOfTheReply) {
  const FailureCase& c = GetParam();
  const auto package = writePackage(2 * kPart);
  const std::string path = std::string(c.method) == "PUT" ? kPartPath : "/api/sessions/.*/files";
  relay_.addFault({c.method, path, FaultKind::reply, c.status, c.body, "application/json", {}, 1});
  try {
    upload(package);
    ADD_FAILURE() << "the upload did not fail";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.kind(), TransferError::Kind::message);
    EXPECT_EQ(error.errorDescription(), c.text);
  }
  EXPECT_EQ(putOffsets().size(), c.putsSent);
}

// The last three replies have status 200, so only their numbers can fail them. The package is
// 131072 bytes, and the relay claims to hold 131073, names a size of 131071, or holds -1.
INSTANTIATE_TEST_SUITE_P(
    PackageUploadTable, PackageUploadFailure,
    ::testing::Values(FailureCase{"AnnouncementRefused", "POST", 404,
                                  R"({"error":"No such room."})", "No such room.", 0},
                      FailureCase{"PartRefused", "PUT", 403,
                                  R"({"error":"This key may not upload."})",
                                  "This key may not upload.", 1},
                      FailureCase{"AnnouncementWithoutErrorText", "POST", 500, "",
                                  RelayClient::kRequestFailed, 0},
                      FailureCase{"HeldMoreThanTheSize", "POST", 200,
                                  R"({"id":"abcdefghijklmnop","size":131072,"uploaded":131073})",
                                  RelayClient::kUnexpectedResponse, 0},
                      FailureCase{"AnotherSize", "POST", 200,
                                  R"({"id":"abcdefghijklmnop","size":131071,"uploaded":0})",
                                  RelayClient::kUnexpectedResponse, 0},
                      FailureCase{"HeldBelowZero", "POST", 200,
                                  R"({"id":"abcdefghijklmnop","size":131072,"uploaded":-1})",
                                  RelayClient::kUnexpectedResponse, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageUploadTest, APartConfirmedOneByteShortIsNotTakenAsConfirmed) {
  const auto package = writePackage(2 * kPart);
  // Announcing first learns the id the relay will answer the upload's own announcement with.
  const RemoteFile file = client_.announceFile(created_.id, access_.key, "a1b2.tdp", 2 * kPart, {});
  // The id and size are right, so the count alone is wrong: 65535 where the first part should
  // bring it to 65536.
  failNextPart(200, R"({"id":")" + file.id + R"(","size":)" + std::to_string(2 * kPart) +
                        R"(,"uploaded":)" + std::to_string(kPart - 1) + "}");
  try {
    upload(package);
    ADD_FAILURE() << "the short confirmation was accepted";
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), RelayClient::kPartNotConfirmed);
  }
  EXPECT_EQ(putOffsets().size(), 1u);
}

// A 200 reply that cannot be parsed surfaces as RelayDecodingError with its own text, distinct
// from both fixed client messages.
TEST_F(PackageUploadTest, APartReplyThatIsNotJsonReportsTheDecodersText) {
  const auto package = writePackage(kPart);
  failNextPart(200, "not json");
  try {
    upload(package);
    ADD_FAILURE() << "the reply was accepted";
  } catch (const RelayDecodingError& error) {
    EXPECT_NE(std::string(error.what()), RelayClient::kUnexpectedResponse);
    EXPECT_NE(std::string(error.what()), RelayClient::kPartNotConfirmed);
  }
}

TEST_F(PackageUploadTest, APackageThatShrinksAfterTheAnnouncementIsIncomplete) {
  const auto package = writePackage(3 * kPart);
  try {
    upload(package, {}, [&](std::int64_t uploaded, std::int64_t) {
      // Cut to 65541 bytes after the first part, the file has only 5 bytes left where the second
      // part needs 65536. That short part must not be sent, so one PUT remains.
      if (uploaded == kPart) std::filesystem::resize_file(package, kPart + 5);
    });
    ADD_FAILURE() << "the short package was accepted";
  } catch (const TransferError& error) {
    EXPECT_EQ(error, TransferError::incomplete());
  }
  EXPECT_EQ(putOffsets().size(), 1u);
}

TEST_F(PackageUploadTest, AMissingPackageFailsBeforeAnythingIsSent) {
  // SetUp has already made requests, so the test compares counts instead of expecting an empty
  // log.
  const std::size_t before = relay_.requests().size();
  EXPECT_THROW(upload(dir_ / "missing.tdp"), std::system_error);
  EXPECT_EQ(relay_.requests().size(), before);
}

// ---- Stopping ----

TEST_F(PackageUploadTest, AStopBetweenPartsEndsBeforeTheNextPart) {
  const auto package = writePackage(3 * kPart);
  std::stop_source source;
  EXPECT_THROW(upload(package, source.get_token(),
                      [&](std::int64_t uploaded, std::int64_t) {
                        if (uploaded == kPart) source.request_stop();
                      }),
               formats::CancellationError);
  EXPECT_EQ(putOffsets().size(), 1u);
  // The confirmed part stays at the relay after a stop.
  EXPECT_EQ(held(), contentText().substr(0, kPart));
}

TEST_F(PackageUploadTest, AStopWhileAPartIsInFlightEndsPromptlyAsACancellation) {
  const auto package = writePackage(2 * kPart);
  relay_.addFault({"PUT", kPartPath, FaultKind::hold, 0, "", "", {}, 1});
  std::stop_source source;
  // Declared after source, so it is joined before source is destroyed; its lambda holds source by
  // reference.
  std::jthread stopper([&] {
    // Stops once the part is in flight at the relay, which holds it.
    if (relay_.waitForRequests("PUT", kPartPath)) source.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(upload(package, source.get_token()), formats::CancellationError);
  // The relay holds the part for five seconds; only the stop can end the upload before that.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  relay_.release();
}

}  // namespace
}  // namespace tindrel::core
