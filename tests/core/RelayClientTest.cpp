/*
 * Runs RelayClient over a real CurlHttpClient against RelayDouble, a local relay that records
 * requests and can be told to answer wrongly, hold a reply or flood. The base fixture wires the
 * double, a temporary store and a gated keychain into one client; the flow fixture adds a created
 * and joined session, so its tests begin with three requests already recorded. Parameterized
 * tables feed faulty origins, replies and sizes through the same few calls and compare the
 * resulting error text. Threaded tests wait on the double or the keychain before they act, so that
 * their order does not rest on timing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/PairingStore.h"
#include "core/RelayClient.h"
#include "formats/Cancellation.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"
#include "platform/http/CurlHttpClient.h"
#include "relay/RelayDouble.h"
#include "support/GateKeychain.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

using namespace std::chrono_literals;
using formats::TransferError;
using platform::Bytes;
using platform::http::Method;
using testing::GateKeychain;
using testing::RelayDouble;
using FaultKind = RelayDouble::FaultKind;

// A std::string copy of the store's name for the installation key, so that it can be passed
// straight to read and write.
const std::string kInstallation(PairingStore::kInstallation);
// Well-formed key text that no relay issued: 43 characters is a length the client takes from the
// store as it is, while the same letter 42 times is rejected. Tests use it where a key must pass
// the format check and yet be unknown to the relay.
const std::string kKey43(43, 'k');

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs `action` and returns the TransferError text it threw; fails the test on anything else.
template <typename Action>
std::string transferErrorOf(Action action) {
  // Only TransferError is caught here. Any other exception, such as a transport error, leaves the
  // helper and fails the calling test through gtest.
  try {
    action();
  } catch (const TransferError& error) {
    EXPECT_EQ(error.kind(), TransferError::Kind::message);
    return error.errorDescription();
  }
  // Reached only when the action returned normally. The empty string that follows merely satisfies
  // the return type; the test has already been marked as failed.
  ADD_FAILURE() << "no TransferError was thrown";
  return {};
}

// Declaration order matters. The double comes first because http_ and client_ take their options
// and origin from it, and store_ needs dir_ and keychain_. Members are destroyed in reverse, so
// client_ goes first, while everything it was built on still exists.
class RelayClientTest : public ::testing::Test {
 protected:
  RelayClient& client() { return client_; }

  // The port, so that origin variants point at the double and would be seen if sent.
  std::string hostAndPort() const { return relay_.origin().substr(std::string("https://").size()); }

  RelayDouble relay_;
  testing::TempDir dir_;
  GateKeychain keychain_;
  PairingStore store_{dir_.path(), keychain_};
  platform::http::CurlHttpClient http_{relay_.clientOptions()};
  RelayClient client_{http_, relay_.origin(), store_};
};

// ---- Origins ----

struct OriginCase {
  const char* name;
  // "{}" stands for 127.0.0.1:<port>; nullptr for no origin at all.
  const char* origin;
  bool accepted;
};

// gtest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct. The other case types below do the same.
void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class RelayOrigin : public RelayClientTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(RelayOrigin, OnlyAPlainHttpsOriginIsUsedAndNothingIsSentOtherwise) {
  const OriginCase& c = GetParam();
  std::optional<std::string> origin;
  // A null origin leaves the optional empty, which is a different input from the empty string of
  // the "Empty" case; both must be refused.
  if (c.origin != nullptr) {
    origin = c.origin;
    const auto at = origin->find("{}");
    if (at != std::string::npos) origin->replace(at, 2, hostAndPort());
  }
  RelayClient client(http_, origin, store_);

  // Registration is used as the probe because it needs nothing stored beforehand: a good origin
  // yields a key and one request, a bad one must fail before anything is sent.
  if (c.accepted) {
    EXPECT_TRUE(formats::isKeyText(client.installationKey({})));
    ASSERT_EQ(relay_.requests().size(), 1u);
    // For the "RootPath" case this also shows that the trailing slash of the origin is not doubled
    // in front of the path.
    EXPECT_EQ(relay_.requests()[0].path, "/api/installations");
  } else {
    EXPECT_EQ(transferErrorOf([&] { client.installationKey({}); }), RelayClient::kConfigureRelay);
    EXPECT_TRUE(relay_.requests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayOrigin,
    ::testing::Values(
        OriginCase{"Plain", "https://{}", true}, OriginCase{"RootPath", "https://{}/", true},
        OriginCase{"None", nullptr, false}, OriginCase{"Empty", "", false},
        OriginCase{"Http", "http://{}", false}, OriginCase{"UpperCaseScheme", "HTTPS://{}", false},
        OriginCase{"UserAndPassword", "https://user:pass@{}", false},
        OriginCase{"User", "https://user@{}", false},
        OriginCase{"Query", "https://{}?relay=1", false},
        OriginCase{"EmptyQuery", "https://{}/?", false},
        OriginCase{"Fragment", "https://{}#top", false},
        OriginCase{"Path", "https://{}/relay", false},
        OriginCase{"PathWithSlash", "https://{}/relay/", false},
        OriginCase{"NoHost", "https://", false}, OriginCase{"PortOnly", "https://:443", false},
        OriginCase{"BadPort", "https://127.0.0.1:http", false},
        OriginCase{"Space", "https://127.0.0 .1", false}, OriginCase{"WithoutScheme", "{}", false},
        OriginCase{"HostNameOnly", "relay", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayClientTest, PathsThatLeaveTheOriginAreRefusedBeforeSending) {
  // One path for each rule: not empty, a leading slash, no second slash (which in a URL reference
  // would introduce a host), no space, and no fragment. Without the leading slash the text would
  // run on directly from the port number of the origin.
  for (const char* path : {"", "api/installations", "//evil.example/api", "/a b", "/a#b"}) {
    RelayCall call;
    call.path = path;
    EXPECT_EQ(transferErrorOf([&] { client().relayRequest(call, {}); }),
              RelayClient::kConfigureRelay)
        << path;
  }
  EXPECT_TRUE(relay_.requests().empty());
}

// ---- Replies that fail registration ----

struct FaultCase {
  const char* name;
  int status;
  const char* body;
  bool redirect;
  // nullptr: a transport failure rather than a TransferError.
  const char* expected;
  FaultKind kind = FaultKind::reply;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class RelayFault : public RelayClientTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RelayFault, RegistrationFailsWithTheTextOfTheReplyAndStoresNothing) {
  const FaultCase& c = GetParam();
  RelayDouble::Fault fault;
  fault.method = "POST";
  fault.path = "/api/installations";
  fault.kind = c.kind;
  fault.status = c.status;
  fault.body = c.body;
  // Only redirect rows carry a Location. It points at another path on the same double, so a client
  // that followed it would show up in the request counts checked at the end.
  if (c.redirect) fault.location = RelayDouble::kElsewherePath;
  relay_.addFault(fault);

  if (c.expected == nullptr) {
    EXPECT_THROW(client().installationKey({}), platform::http::HttpTransportError);
  } else {
    EXPECT_EQ(transferErrorOf([&] { client().installationKey({}); }), c.expected);
  }
  // Also covers the rows with status 200 and a malformed key: the key has to be checked before it
  // is written, or later calls would find a bad value in the store.
  EXPECT_EQ(store_.read(kInstallation), std::nullopt);
  // A followed redirect would have reached the other path and registered there.
  EXPECT_EQ(relay_.count("POST", RelayDouble::kElsewherePath), 0u);
  EXPECT_EQ(relay_.count("GET", RelayDouble::kElsewherePath), 0u);
}

// The rows fall into three groups. A failing status gives the reply's "error" text if that is a
// string, and the plain failure text otherwise; redirects count as failing, so the 308 row reads
// "Moved.". A 200 whose body is not an object with a well-formed "key" string is an unexpected
// response. The last row carries a key too, but its connection drops inside the body, so it must
// surface as a transport error and not as a bad reply.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayFault,
    ::testing::Values(
        FaultCase{"NotFoundWithRelayError", 404, R"({"error":"No such room."})", false,
                  "No such room."},
        FaultCase{"RelayErrorKeptAsSent", 403,
                  "{\"error\":\"You\u2019re not allowed \\\"here\\\".\"}", false,
                  "You\u2019re not allowed \"here\"."},
        FaultCase{"RelayErrorWithOtherKeys", 429, R"({"error":"Slow down.","retry":5})", false,
                  "Slow down."},
        FaultCase{"ServerErrorEmpty", 500, "", false, RelayClient::kRequestFailed},
        FaultCase{"ErrorNotJson", 502, "<html>Bad gateway</html>", false,
                  RelayClient::kRequestFailed},
        FaultCase{"ErrorOfWrongType", 400, R"({"error":42})", false, RelayClient::kRequestFailed},
        FaultCase{"ErrorKeyMissing", 400, R"({"message":"x"})", false, RelayClient::kRequestFailed},
        FaultCase{"RedirectNotFollowed", 302, "moved", true, RelayClient::kRequestFailed},
        FaultCase{"PermanentRedirectNotFollowed", 308, R"({"error":"Moved."})", true, "Moved."},
        FaultCase{"SuccessNotJson", 200, "not json", false, RelayClient::kUnexpectedResponse},
        FaultCase{"SuccessArray", 200, "[]", false, RelayClient::kUnexpectedResponse},
        FaultCase{"KeyMissing", 200, R"({"id":"x"})", false, RelayClient::kUnexpectedResponse},
        FaultCase{"KeyOfWrongType", 200, R"({"key":42})", false, RelayClient::kUnexpectedResponse},
        FaultCase{"KeyNull", 200, R"({"key":null})", false, RelayClient::kUnexpectedResponse},
        FaultCase{"KeyTooShort", 200, R"({"key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})",
                  false, RelayClient::kUnexpectedResponse},
        FaultCase{"KeyWithForeignCharacter", 200,
                  R"({"key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk="})", false,
                  RelayClient::kUnexpectedResponse},
        FaultCase{"DroppedMidBody", 200, R"({"key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})",
                  false, nullptr, FaultKind::dropMidBody}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Request shape ----

TEST_F(RelayClientTest, SendsMethodBearerBodyContentTypeAndRange) {
  // Sets each optional part of a call at once. The bearer is given bare, and the client adds the
  // "Bearer " prefix seen in the recorded header.
  RelayCall call;
  call.path = "/api/installations";
  call.method = Method::post;
  call.bearer = "abc";
  call.body = bytesOf(R"({"a":1})");
  call.contentType = "application/json";
  call.range = "bytes=0-9";
  const auto reply = client().relayRequest(call, {});
  EXPECT_EQ(reply.status, 200);

  const auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer abc");
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("Range"), "bytes=0-9");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
}

// curl would otherwise label an empty POST as a form.
TEST_F(RelayClientTest, APostWithoutBodySendsNoContentTypeOrAuthorization) {
  client().installationKey({});
  const auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_FALSE(requests[0].headers.contains("Content-Type"));
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  EXPECT_TRUE(requests[0].body.empty());
}

// ---- Installation key ----

TEST_F(RelayClientTest, TheInstallationKeyIsRegisteredOnceStoredAndReused) {
  const std::string key = client().installationKey({});
  EXPECT_TRUE(formats::isKeyText(key));
  EXPECT_EQ(client().installationKey({}), key);
  EXPECT_EQ(store_.read(kInstallation), key);

  // A second client shares no memory with the first, so it can only learn the key from the store.
  // The count of one registration for three calls covers both the repeat on the same client and
  // this one.
  RelayClient later(http_, relay_.origin(), store_);
  EXPECT_EQ(later.installationKey({}), key);
  EXPECT_EQ(relay_.count("POST", "/api/installations"), 1u);
}

TEST_F(RelayClientTest, AStoredKeyIsUsedWithoutAsking) {
  // The key is put in the store before the client's first call, so an empty request list shows
  // that a well-formed stored key is enough by itself.
  store_.write(kInstallation, kKey43);
  EXPECT_EQ(client().installationKey({}), kKey43);
  EXPECT_TRUE(relay_.requests().empty());
}

// A stored value that is not key text once blocked registration for good.
TEST_F(RelayClientTest, AStoredValueThatIsNotKeyTextIsReplaced) {
  // One character short of key text. The client must treat it like a missing key: register once,
  // return the new key and overwrite the old value.
  store_.write(kInstallation, std::string(42, 'k'));
  const std::string key = client().installationKey({});
  EXPECT_NE(key, std::string(42, 'k'));
  EXPECT_EQ(store_.read(kInstallation), key);
  EXPECT_EQ(relay_.count("POST", "/api/installations"), 1u);
}

TEST_F(RelayClientTest, AFailedRegistrationIsTriedAgainByTheNextCaller) {
  // The trailing 1 limits the fault to a single request, so the first registration gets the 503
  // and the second reaches the double's normal answer. Two recorded POSTs show that the failure
  // was not kept and handed to the next caller.
  relay_.addFault({"POST", "/api/installations", FaultKind::reply, 503, "", "text/plain", {}, 1});
  EXPECT_EQ(transferErrorOf([&] { client().installationKey({}); }), RelayClient::kRequestFailed);
  EXPECT_TRUE(formats::isKeyText(client().installationKey({})));
  EXPECT_EQ(relay_.count("POST", "/api/installations"), 2u);
}

TEST_F(RelayClientTest, CallersArrivingDuringARegistrationShareIt) {
  // The held reply keeps the first registration open for as long as the test needs, which gives
  // the other two callers a window in which to arrive.
  relay_.addFault({"POST", "/api/installations", FaultKind::hold, 0, "", "", {}, 1});
  auto first = std::async(std::launch::async, [&] { return client().installationKey({}); });
  ASSERT_TRUE(relay_.waitForRequests("POST", "/api/installations"));
  // Taken once the first caller's POST has arrived, so that its own look into the keychain is
  // already counted and the two further reads awaited below belong to the second and third
  // callers.
  const int readsBefore = keychain_.reads();
  auto second = std::async(std::launch::async, [&] { return client().installationKey({}); });
  auto third = std::async(std::launch::async, [&] { return client().installationKey({}); });
  // Both found nothing stored while the registration was held, so neither may register again.
  ASSERT_TRUE(keychain_.waitForReads(readsBefore + 2));
  relay_.release();

  const std::string key = first.get();
  EXPECT_EQ(second.get(), key);
  EXPECT_EQ(third.get(), key);
  EXPECT_EQ(relay_.count("POST", "/api/installations"), 1u);
}

TEST_F(RelayClientTest, AWaiterThatStopsLeavesTheRegistrationToFinishAndStore) {
  relay_.addFault({"POST", "/api/installations", FaultKind::hold, 0, "", "", {}, 1});
  // The stop token belongs to one caller, not to the registration. That caller must end with
  // CancellationError while the POST it set off goes on for whoever asks next.
  std::stop_source stop;
  auto waiter =
      std::async(std::launch::async, [&] { return client().installationKey(stop.get_token()); });
  ASSERT_TRUE(relay_.waitForRequests("POST", "/api/installations"));
  stop.request_stop();
  EXPECT_THROW(waiter.get(), formats::CancellationError);
  // Released only after the waiter has ended, so its cancellation cannot have been helped along by
  // a reply. The next call then gets the key of that same registration, which the final count of
  // one POST proves.
  relay_.release();

  const std::string key = client().installationKey({});
  EXPECT_EQ(store_.read(kInstallation), key);
  EXPECT_EQ(relay_.count("POST", "/api/installations"), 1u);
}

// The client's mutex was held over the keychain read, so one slow read kept a finished
// registration from reaching the callers that shared it.
TEST_F(RelayClientTest, ASlowKeychainReadDoesNotHoldUpACallerWaitingForARegistration) {
  relay_.addFault({"POST", "/api/installations", FaultKind::hold, 0, "", "", {}, 1});
  auto waiter = std::async(std::launch::async, [&] { return client().installationKey({}); });
  ASSERT_TRUE(relay_.waitForRequests("POST", "/api/installations"));

  // The gate closes only after the waiter's POST has reached the relay, so it catches the slow
  // caller's read and not the one the waiter made before registering.
  keychain_.holdReads();
  const int readsBefore = keychain_.reads();
  auto slow = std::async(std::launch::async, [&] { return client().installationKey({}); });
  ASSERT_TRUE(keychain_.waitForReads(readsBefore + 1));
  relay_.release();
  // The waiter has to finish while the slow read is still blocked. The ten seconds are only a
  // ceiling for a failing run; a passing one returns as soon as the key is there.
  const auto ready = waiter.wait_for(10s);
  // Must come before the assertion. A failed ASSERT returns from the test, and the destructor of a
  // future from std::async waits for its thread, which would never end while its read is held.
  keychain_.releaseReads();
  ASSERT_EQ(ready, std::future_status::ready);
  const std::string key = waiter.get();
  EXPECT_TRUE(formats::isKeyText(key));
  EXPECT_EQ(slow.get(), key);
  EXPECT_EQ(relay_.count("POST", "/api/installations"), 1u);
}

// ---- The endpoints, end to end ----

class RelayFlowTest : public RelayClientTest {
 protected:
  void SetUp() override {
    created_ = client().createSession("linux", {});
    access_ = client().joinSession(created_.id, created_.joinCode, "linux", {});
  }

  // Announces a file and sends it in parts of at most four bytes, starting from what the relay
  // says it already holds. Ten new bytes go out as offsets 0, 4 and 8 with lengths 4, 4 and 2.
  // Each call gets the RemoteFile returned by the one before it, so the uploaded count it carries
  // stays current.
  RemoteFile uploadAll(const std::string& name, const std::string& content) {
    RemoteFile file = client().announceFile(created_.id, access_.key, name,
                                            static_cast<std::int64_t>(content.size()), {});
    const Bytes bytes = bytesOf(content);
    for (std::size_t at = static_cast<std::size_t>(file.uploaded); at < bytes.size(); at += 4) {
      const std::size_t length = std::min<std::size_t>(4, bytes.size() - at);
      file = client().uploadPart(created_.id, access_.key, file, static_cast<std::int64_t>(at),
                                 platform::ByteView(bytes).subspan(at, length), {});
    }
    return file;
  }

  CreateResponse created_;
  AccessResponse access_;
};

TEST_F(RelayFlowTest, CreateJoinUploadListAndDownload) {
  EXPECT_TRUE(formats::isRelayIdentifier(created_.id));
  const RemoteFile uploaded = uploadAll("package.tdp", "0123456789");
  EXPECT_EQ(uploaded.uploaded, 10);
  EXPECT_EQ(relay_.heldBytes(uploaded.id), "0123456789");

  const InboxResponse inbox = client().listSession(created_.id, created_.key, {});
  ASSERT_EQ(inbox.files.size(), 1u);
  EXPECT_EQ(inbox.files[0].id, uploaded.id);
  EXPECT_EQ(inbox.files[0].size, 10);

  // Both ends of the range are inclusive and the 10 is the size of the whole file, so 3 to 6 gives
  // the four bytes "3456".
  const Bytes middle = client().downloadRange(created_.id, created_.key, uploaded.id, 3, 6, 10, {});
  EXPECT_EQ(std::string(middle.begin(), middle.end()), "3456");

  // SetUp has already registered, so the store holds a value and the optional may be dereferenced.
  const std::string installation = *store_.read(kInstallation);
  // Checks the key on each recorded request after registration. Creating and joining use the
  // installation key, the GETs (listing and download) use the receiver's key, and what is left,
  // announcing and uploading, uses the sender's key. The path test must come before the method
  // test, because create and join are POSTs like the announcement.
  for (const auto& request : relay_.requests()) {
    if (request.path == "/api/installations") continue;
    std::string expected = "Bearer " + access_.key;
    if (request.path == "/api/sessions" || request.path.ends_with("/join"))
      expected = "Bearer " + installation;
    else if (request.method == "GET")
      expected = "Bearer " + created_.key;
    EXPECT_EQ(request.headers.at("Authorization"), expected) << request.path;
  }
}

TEST_F(RelayFlowTest, SessionRequestsCarryTheirJsonBodies) {
  // Index 0 is the registration, 1 the create and 2 the join. The bodies are searched as raw text,
  // so the checks expect JSON written without spaces around the colons.
  const auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/api/sessions");
  EXPECT_EQ(requests[1].headers.at("Content-Type"), "application/json");
  EXPECT_NE(requests[1].body.find(R"("name":"Tindrel pair")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("mode":"paired")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("platform":"linux")"), std::string::npos);
  EXPECT_NE(requests[2].body.find(R"("code":")" + created_.joinCode + "\""), std::string::npos);
}

TEST_F(RelayFlowTest, ARepeatedAnnouncementResumesWhereTheUploadStopped) {
  const Bytes bytes = bytesOf("abcdefgh");
  const RemoteFile announced = client().announceFile(created_.id, access_.key, "p.tdp", 8, {});
  // Sends five of the eight bytes and then stops, as an interrupted upload would.
  client().uploadPart(created_.id, access_.key, announced, 0, platform::ByteView(bytes).first(5),
                      {});

  // The same name and size in the same session must yield the same id and the count of bytes
  // already held, which is where a sender picks up again.
  const RemoteFile again = client().announceFile(created_.id, access_.key, "p.tdp", 8, {});
  EXPECT_EQ(again.id, announced.id);
  EXPECT_EQ(again.uploaded, 5);
  EXPECT_EQ(relay_.requests().back().query.size(), 0u);
  const RemoteFile done = client().uploadPart(created_.id, access_.key, again, 5,
                                              platform::ByteView(bytes).subspan(5), {});
  EXPECT_EQ(done.uploaded, 8);
  // The offset travels in the query of the upload, whereas the announcement before it has none.
  // Sending "fgh" at 5 completes the eight bytes.
  EXPECT_EQ(relay_.requests().back().query.at("offset"), "5");
  EXPECT_EQ(relay_.heldBytes(done.id), "abcdefgh");
}

TEST_F(RelayFlowTest, AWrongKeyFailsWithTheRelaysText) {
  // Both keys used here are well formed, so the refusals come from the relay and not from a check
  // in the client. The sender's key may not list, and kKey43 is not this session's join code.
  EXPECT_EQ(transferErrorOf([&] { client().listSession(created_.id, access_.key, {}); }),
            "Only the receiver may list this session.");
  EXPECT_EQ(transferErrorOf([&] { client().joinSession(created_.id, kKey43, "linux", {}); }),
            "This code is not valid for the session.");
}

// A way for the relay to answer a range request with something other than the part that was asked
// for.
struct RangeFaultCase {
  const char* name;
  FaultKind kind;
  int status;
};

void PrintTo(const RangeFaultCase& c, std::ostream* out) { *out << c.name; }

class RelayRangeFault : public RelayFlowTest,
                        public ::testing::WithParamInterface<RangeFaultCase> {};

TEST_P(RelayRangeFault, AWrongPartIsRefused) {
  const RemoteFile file = uploadAll("package.tdp", "0123456789");
  // The path is a pattern, since the session and file ids differ from run to run. The upload
  // before it has to finish first, because the fault applies to GET only and is used up by the
  // download.
  relay_.addFault({"GET",
                   "/api/sessions/.*/files/.*/content",
                   GetParam().kind,
                   GetParam().status,
                   "0123",
                   "application/octet-stream",
                   {},
                   1});
  // Asks for bytes 0 to 3, four in all. In the "WholeFileInsteadOfPart" row the body "0123" has
  // just that length, yet the reply is refused, because status 200 does not mark it as a part.
  EXPECT_EQ(transferErrorOf(
                [&] { client().downloadRange(created_.id, created_.key, file.id, 0, 3, 10, {}); }),
            RelayClient::kWrongPart);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayRangeFault,
    ::testing::Values(RangeFaultCase{"WrongContentRange", FaultKind::wrongContentRange, 0},
                      RangeFaultCase{"ShortRange", FaultKind::shortRange, 0},
                      RangeFaultCase{"WholeFileInsteadOfPart", FaultKind::reply, 200},
                      RangeFaultCase{"WholeFileSlowlyWith200", FaultKind::wholeFileHeld, 200},
                      RangeFaultCase{"WholeFileSlowlyWith206", FaultKind::wholeFileHeld, 206}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayFlowTest, ADownloadCutShortIsATransportFailure) {
  const RemoteFile file = uploadAll("package.tdp", "0123456789");
  RelayDouble::Fault cut{"GET",
                         "/api/sessions/.*/files/.*/content",
                         FaultKind::dropMidBody,
                         206,
                         "0123",
                         "application/octet-stream",
                         {},
                         1};
  // The status and the content range match the request exactly, so the broken connection is all
  // that can fail here. It must be reported as a transport error, unlike a complete reply that is
  // too short, which is a wrong part.
  cut.contentRange = "bytes 0-3/10";
  relay_.addFault(cut);
  EXPECT_THROW(client().downloadRange(created_.id, created_.key, file.id, 0, 3, 10, {}),
               platform::http::HttpTransportError);
}

// ---- Replies that decode but fail the caller's checks ----

struct ReplyCheckCase {
  const char* name;
  const char* method;
  const char* path;
  const char* body;
  const char* expected;
};

void PrintTo(const ReplyCheckCase& c, std::ostream* out) { *out << c.name; }

class RelayReplyCheck : public RelayFlowTest,
                        public ::testing::WithParamInterface<ReplyCheckCase> {};

// Sixteen characters that pass as a relay identifier, so a row that uses it fails for the reason
// it is named after and not for its id.
const char kGoodId[] = "abcdefghijklmnop";

TEST_P(RelayReplyCheck, FailsWithTheEndpointsText) {
  const ReplyCheckCase& c = GetParam();
  // Built by hand instead of announced, so that the upload rows know the id and the size the reply
  // is compared with. With four bytes sent at offset 0, the only count that confirms the part is
  // 4.
  const RemoteFile announced{kGoodId, 8, 0, {}, {}};
  relay_.addFault({c.method, c.path, FaultKind::reply, 200, c.body, "application/json", {}, 1});
  const std::string call = c.method + std::string(" ") + c.path;
  const Bytes part = bytesOf("abcd");
  EXPECT_EQ(transferErrorOf([&] {
              // The create path is compared whole because the join and announcement paths begin
              // with it. Whatever matches none of the tests is the inbox listing.
              if (call == "POST /api/sessions")
                client().createSession("linux", {});
              else if (call.ends_with("/join"))
                client().joinSession(created_.id, created_.joinCode, "linux", {});
              else if (call.ends_with("/files"))
                client().announceFile(created_.id, access_.key, "p.tdp", 8, {});
              else if (call.starts_with("PUT"))
                client().uploadPart(created_.id, access_.key, announced, 0, part, {});
              else
                client().listSession(created_.id, created_.key, {});
            }),
            c.expected);
}

const char* const kUnexpected = RelayClient::kUnexpectedResponse;
const char* const kNotConfirmed = RelayClient::kPartNotConfirmed;

// The size 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it must be
// rejected and not wrap to a negative number. The upload rows decode properly but disagree with
// the announced file in count (3 instead of 4), id or size, and so get the text for an unconfirmed
// part. Wrong types in the inbox fail the listing even in an entry without "complete" or
// "direction", which would otherwise just have been left out.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayReplyCheck,
    ::testing::Values(
        ReplyCheckCase{
            "CreateIdTooShort", "POST", "/api/sessions",
            R"({"id":"short","key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk","joinCode":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})",
            kUnexpected},
        ReplyCheckCase{
            "CreateJoinCodeMissing", "POST", "/api/sessions",
            R"({"id":"abcdefghijklmnop","key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})",
            kUnexpected},
        ReplyCheckCase{"JoinKeyNotKeyText", "POST", "/api/sessions/.*/join", R"({"key":"k"})",
                       kUnexpected},
        ReplyCheckCase{"AnnounceOtherSize", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":9,"uploaded":0})", kUnexpected},
        ReplyCheckCase{"AnnounceUploadedPastSize", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":8,"uploaded":9})", kUnexpected},
        ReplyCheckCase{"AnnounceNegativeUploaded", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":8,"uploaded":-1})", kUnexpected},
        ReplyCheckCase{"AnnounceSizeAsText", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":"8","uploaded":0})", kUnexpected},
        ReplyCheckCase{"AnnounceSizeBeyond64Bits", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":9223372036854775808,"uploaded":0})",
                       kUnexpected},
        ReplyCheckCase{"AnnounceSizeFractional", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":8.5,"uploaded":0})", kUnexpected},
        ReplyCheckCase{"AnnounceCompleteAsText", "POST", "/api/sessions/.*/files",
                       R"({"id":"abcdefghijklmnop","size":8,"uploaded":0,"complete":"yes"})",
                       kUnexpected},
        ReplyCheckCase{"PartUploadedCountOff", "PUT", "/api/sessions/.*/content",
                       R"({"id":"abcdefghijklmnop","size":8,"uploaded":3})", kNotConfirmed},
        ReplyCheckCase{"PartOtherFile", "PUT", "/api/sessions/.*/content",
                       R"({"id":"bbcdefghijklmnop","size":8,"uploaded":4})", kNotConfirmed},
        ReplyCheckCase{"PartOtherSize", "PUT", "/api/sessions/.*/content",
                       R"({"id":"abcdefghijklmnop","size":9,"uploaded":4})", kNotConfirmed},
        ReplyCheckCase{"InboxFilesMissing", "GET", "/api/sessions/[^/]+", R"({})", kUnexpected},
        ReplyCheckCase{
            "InboxFileEmpty", "GET", "/api/sessions/[^/]+",
            R"({"files":[{"id":"abcdefghijklmnop","size":0,"uploaded":0,"complete":true,"direction":"incoming"}]})",
            kUnexpected},
        ReplyCheckCase{
            "InboxFileBadId", "GET", "/api/sessions/[^/]+",
            R"({"files":[{"id":"a/b","size":5,"uploaded":5,"complete":true,"direction":"incoming"}]})",
            kUnexpected},
        ReplyCheckCase{"InboxEntryOfWrongType", "GET", "/api/sessions/[^/]+",
                       R"({"files":[{"id":"abcdefghijklmnop","size":5,"uploaded":true}]})",
                       kUnexpected},
        ReplyCheckCase{"InboxEntryNotAnObject", "GET", "/api/sessions/[^/]+",
                       R"({"files":[{"id":"abcdefghijklmnop","size":5,"uploaded":5},5]})",
                       kUnexpected},
        ReplyCheckCase{
            "InboxFilesAnObject", "GET", "/api/sessions/[^/]+",
            R"({"files":{"a":{"id":"abcdefghijklmnop","size":5,"uploaded":5,"complete":true}}})",
            kUnexpected},
        ReplyCheckCase{"InboxFilesText", "GET", "/api/sessions/[^/]+", R"({"files":"none"})",
                       kUnexpected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayFlowTest, APartReplyThatDoesNotDecodeReportsTheDecodersText) {
  // The number where the id should be text makes decoding itself fail. For an uploaded part that
  // surfaces as RelayDecodingError, while a reply that decodes but does not match the part is a
  // TransferError.
  relay_.addFault({"PUT",
                   "/api/sessions/.*/content",
                   FaultKind::reply,
                   200,
                   R"({"id":1})",
                   "application/json",
                   {},
                   1});
  const RemoteFile announced{kGoodId, 8, 0, {}, {}};
  EXPECT_THROW(client().uploadPart(created_.id, access_.key, announced, 0, bytesOf("abcd"), {}),
               RelayDecodingError);
}

// Unchecked entries (still uploading, or sent by this side) must not fail the whole listing.
TEST_F(RelayFlowTest, TheInboxKeepsOnlyCompleteIncomingFiles) {
  // The first four entries have ids and sizes that would fail the checks if they were kept, so the
  // listing succeeds only if they are dropped beforehand: x is incomplete, y is outgoing, z has no
  // direction and w has a null "complete", which counts as not complete. The last entry shows that
  // unknown keys are ignored.
  relay_.addFault({"GET",
                   "/api/sessions/[^/]+",
                   FaultKind::reply,
                   200,
                   R"({"files":[
                     {"id":"x","size":0,"uploaded":0,"complete":false,"direction":"incoming"},
                     {"id":"y","size":0,"uploaded":0,"complete":true,"direction":"outgoing"},
                     {"id":"z","size":0,"uploaded":0,"complete":true},
                     {"id":"w","size":0,"uploaded":0,"complete":null,"direction":"incoming"},
                     {"id":"abcdefghijklmnop","size":5,"uploaded":5,"complete":true,
                      "direction":"incoming","extra":[1,2]}]})",
                   "application/json",
                   {},
                   1});
  const InboxResponse inbox = client().listSession(created_.id, created_.key, {});
  ASSERT_EQ(inbox.files.size(), 1u);
  EXPECT_EQ(inbox.files[0],
            (RemoteFile{kGoodId, 5, 5, true, std::optional<std::string>("incoming")}));
}

// ---- Stops ----

struct StopCase {
  const char* name;
  const char* method;
  const char* path;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class RelayStop : public RelayFlowTest, public ::testing::WithParamInterface<StopCase> {};

// The transport's own Cancelled escaped from these calls instead of the engine's error.
TEST_P(RelayStop, AStopDuringTheRequestEndsWithTheEnginesCancellation) {
  const StopCase& c = GetParam();
  const std::string call = c.name;
  relay_.addFault({c.method, c.path, FaultKind::hold, 0, "", "", {}, 1});
  const std::regex pattern(c.path);
  // SetUp has already sent one create and one join, so waiting for a first match would return at
  // once in those rows. Counting beforehand and waiting for one more makes sure that the request
  // now running has reached the relay. regex_match needs the whole path, so "/api/sessions" does
  // not also count the join.
  const auto before = std::ranges::count_if(relay_.requests(), [&](const auto& request) {
    return request.method == c.method && std::regex_match(request.path, pattern);
  });
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] {
    if (call == "CreateSession")
      client().createSession("linux", stop.get_token());
    else if (call == "JoinSession")
      client().joinSession(created_.id, created_.joinCode, "linux", stop.get_token());
    else
      client().listSession(created_.id, created_.key, stop.get_token());
  });
  ASSERT_TRUE(relay_.waitForRequests(c.method, c.path, static_cast<std::size_t>(before) + 1));
  stop.request_stop();
  EXPECT_THROW(running.get(), formats::CancellationError);
  // Comes after the call has ended, which shows that the stop alone ended it while the reply was
  // still being held.
  relay_.release();
}

INSTANTIATE_TEST_SUITE_P(Table, RelayStop,
                         ::testing::Values(StopCase{"CreateSession", "POST", "/api/sessions"},
                                           StopCase{"JoinSession", "POST",
                                                    "/api/sessions/[^/]+/join"},
                                           StopCase{"ListSession", "GET", "/api/sessions/[^/]+"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies larger than their request can legitimately get ----

struct FloodCase {
  const char* name;
  const char* method;
  const char* path;
  int status;
  const char* pattern;
  std::size_t bytes;
  bool announce;
  const char* expected;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class RelayFlood : public RelayFlowTest, public ::testing::WithParamInterface<FloodCase> {};

// Bodies were held in memory whole, however large: a 4 GiB answer to a small range took 8 GiB.
TEST_P(RelayFlood, AReplyPastItsBoundFailsWithoutBeingReadWhole) {
  const FloodCase& c = GetParam();
  const RemoteFile file = uploadAll("package.tdp", "0123456789");
  // The content range fits the request for bytes 0 to 3, so in the rows with status 206 it is only
  // the amount of data that gives the reply away.
  relay_.addFlood({c.method, c.path, c.status, c.pattern, c.bytes, c.announce, "bytes 0-3/10"});
  EXPECT_EQ(transferErrorOf([&] {
              if (std::string(c.method) == "GET" && std::string(c.path).ends_with("/content"))
                client().downloadRange(created_.id, created_.key, file.id, 0, 3, 10, {});
              else
                client().listSession(created_.id, created_.key, {});
            }),
            c.expected);
  // The ceiling is 64 MiB, one sixty-fourth of a 4 GiB flood. It is not zero because an
  // unannounced body has to be received up to the client's bound before it can be refused, and
  // buffers on the way take in some more.
  EXPECT_LT(relay_.floodBytesSent(), std::size_t{64} << 20);
}

// Typed as std::size_t so that the products in the table are computed in that type: 4 * kGiB is
// 2^32, which does not fit in 32 bits.
constexpr std::size_t kGiB = std::size_t{1} << 30;
constexpr char kContent[] = "/api/sessions/.*/files/.*/content";
// A single segment after "sessions", so the pattern describes the listing and not the longer paths
// for joining, files or content.
constexpr char kInbox[] = "/api/sessions/[^/]+";

// The status decides first and the bound second. A failing status gives the plain failure text on
// either endpoint, even for an error record that never ends. With a succeeding status, an
// oversized range is a wrong part and an oversized inbox an unexpected response.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayFlood,
    ::testing::Values(FloodCase{"RangeAnnouncedPastItsLength", "GET", kContent, 206, "0", 4 * kGiB,
                                true, RelayClient::kWrongPart},
                      FloodCase{"RangeRunningPastItsLength", "GET", kContent, 206, "0", 4 * kGiB,
                                false, RelayClient::kWrongPart},
                      FloodCase{"WholeFileWithStatus200", "GET", kContent, 200, "0", 4 * kGiB, true,
                                RelayClient::kWrongPart},
                      // Announced, since streaming the inbox's own bound takes longer than the
                      // client allows a transfer on a slow build; a reply running past its bound
                      // unannounced is the range cases' road.
                      FloodCase{"EndlessInbox", "GET", kInbox, 200, "{\"files\":[", kGiB, true,
                                RelayClient::kUnexpectedResponse},
                      // A failure past its bound read as an unexpected response, or on a range
                      // as the wrong part: it is one like any other failure.
                      FloodCase{"EndlessErrorRecord", "GET", kInbox, 500, "{\"error\":\"", kGiB,
                                false, RelayClient::kRequestFailed},
                      FloodCase{"AnnouncedErrorRecord", "GET", kInbox, 404, " ", 50 << 20, true,
                                RelayClient::kRequestFailed},
                      FloodCase{"EndlessErrorOnARange", "GET", kContent, 503, "{\"error\":\"", kGiB,
                                false, RelayClient::kRequestFailed},
                      FloodCase{"AnnouncedErrorOnARange", "GET", kContent, 416, " ", 50 << 20, true,
                                RelayClient::kRequestFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// One inbox entry of the longest id and sizes, with every key the client reads.
std::string longestInboxEntry(std::size_t index) {
  // Room for 64 digits and the terminating zero. The format pads with zeros on the left, so each
  // index gives a distinct id of the same length, and index 19999 is 59 zeros followed by "19999".
  char id[65];
  std::snprintf(id, sizeof id, "%064zu", index);
  return nlohmann::json{{"id", id},
                        {"size", std::numeric_limits<std::int64_t>::max()},
                        {"uploaded", std::numeric_limits<std::int64_t>::max()},
                        {"complete", true},
                        {"direction", "incoming"}}
      .dump();
}

TEST(InboxBound, HoldsHalfAMillionOfTheLongestEntries) {
  // An entry dumps to 170 bytes, which makes 171 with its comma. Half a million of them plus the
  // 12 bytes of the empty wrapper come to 85,500,012 bytes, which the inbox bound must hold. A new
  // key in the entry raises this figure.
  const std::size_t entry = longestInboxEntry(0).size() + 1;  // and its comma
  EXPECT_LE(std::string(R"({"files":[]})").size() + 500'000 * entry, RelayCall::kLargestInboxReply);
  EXPECT_GT(RelayCall::kLargestInboxReply, RelayCall::kLargestRelayRecord);
}

// A code that had received about 8,000 files failed every check: its inbox passed the bound
// of a single record.
TEST_F(RelayFlowTest, AnInboxOfTwentyThousandFilesIsListedInOrder) {
  constexpr std::size_t kFiles = 20'000;
  std::string body = R"({"files":[)";
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (i != 0) body += ',';
    body += longestInboxEntry(i);
  }
  // A further key after the files, with an entry that has only an id. It must be skipped, and
  // nothing in it may be mistaken for another file.
  body += R"(],"next":[{"id":"ignored"}]})";
  // Guards the point of the test: the body, about 3.4 MB, has to exceed the bound of a single
  // record, or the listing would pass without the larger inbox bound.
  ASSERT_GT(body.size(), RelayCall::kLargestRelayRecord);
  relay_.addFault({"GET", kInbox, FaultKind::reply, 200, body, "application/json", {}, 1});
  const InboxResponse inbox = client().listSession(created_.id, created_.key, {});
  ASSERT_EQ(inbox.files.size(), kFiles);
  // The first and last ids show that the entries keep the order of the reply, and the size below
  // that the largest 64-bit value is read exactly.
  EXPECT_EQ(inbox.files.front().id, std::string(64, '0'));
  EXPECT_EQ(inbox.files.back().id, std::string(59, '0') + "19999");
  EXPECT_EQ(inbox.files.back().size, std::numeric_limits<std::int64_t>::max());
}

TEST_F(RelayFlowTest, ARecordNestedPastTheBoundIsUnexpected) {
  // A hundred thousand open brackets under a key the client does not use. Ignored or not, its
  // depth has to be limited: a parser that recursed once for each bracket could run out of stack
  // instead of reporting an error.
  const std::string deep = R"({"files":[],"x":)" + std::string(100'000, '[');
  relay_.addFault({"GET", kInbox, FaultKind::reply, 200, deep, "application/json", {}, 1});
  EXPECT_EQ(transferErrorOf([&] { client().listSession(created_.id, created_.key, {}); }),
            RelayClient::kUnexpectedResponse);

  // Within the bound, nesting in keys the client ignores is still fine.
  std::string nested = R"({"files":[],"x":)";
  // The enclosing object is a level of its own, so one array fewer than the bound brings the
  // nesting to exactly kDeepestRelayNesting.
  for (int i = 0; i < kDeepestRelayNesting - 1; ++i) nested += '[';
  for (int i = 0; i < kDeepestRelayNesting - 1; ++i) nested += ']';
  relay_.addFault({"GET", kInbox, FaultKind::reply, 200, nested + "}", "application/json", {}, 1});
  EXPECT_TRUE(client().listSession(created_.id, created_.key, {}).files.empty());
}

// ---- Texts that reach the user ----

bool isWholeUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for less than
    // 0x80 as if it were ASCII.
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    // The text ends inside a character, as it would after a cut between its bytes.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// Holds std::string and not a character pointer as the other tables do, because the texts are
// built at run time from the limit.
struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class RelayTextForUser : public ::testing::TestWithParam<TextCase> {};

TEST_P(RelayTextForUser, IsCutToASentenceAtACharacterBoundary) {
  // Calls the shortening function directly, with no relay involved. Comparing the exact text pins
  // down the place of the cut, and the second check states the rule that no character may be
  // split.
  const std::string shown = relayTextForUser(GetParam().text);
  EXPECT_EQ(shown, GetParam().expected);
  EXPECT_TRUE(isWholeUtf8(shown));
}

const std::string kLongest(kLongestRelayText, 'a');
// Three bytes in UTF-8. It is added after the cut and does not count towards the limit, so a
// shortened text may be up to kLongestRelayText + 3 bytes long.
const std::string kEllipsis = "\u2026";

// The limit counts bytes, and a text exactly that long stays as it is. In
// "CharacterAcrossTheLimit" the two-byte character begins on the last byte allowed, so the cut
// falls in front of it and one byte of the limit goes unused.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayTextForUser,
    ::testing::Values(TextCase{"Short", "No such room.", "No such room."},
                      TextCase{"AtTheLimit", kLongest, kLongest},
                      TextCase{"OnePast", kLongest + "b", kLongest + kEllipsis},
                      // A two-byte character straddling the limit goes whole.
                      TextCase{"CharacterAcrossTheLimit",
                               std::string(kLongestRelayText - 1, 'a') + "\u00e9x",
                               std::string(kLongestRelayText - 1, 'a') + kEllipsis},
                      TextCase{"FourByteCharacters",
                               [] {
                                 std::string text;
                                 while (text.size() < 3 * kLongestRelayText) text += "\U0001F600";
                                 return text;
                               }(),
                               [] {
                                 // Adds characters only while a whole one still fits, which gives
                                 // the largest multiple of four bytes within the limit, whatever
                                 // the limit is.
                                 std::string text;
                                 while (text.size() + 4 <= kLongestRelayText) text += "\U0001F600";
                                 return text + "\u2026";
                               }()}),
    [](const auto& info) { return std::string(info.param.name); });

// A relay's error text reached the user whole: 52 million characters in one notice.
TEST_F(RelayFlowTest, ALongRelayErrorTextIsCutToASentence) {
  const std::string text = "The relay is busy. " + std::string(60'000, 'z');
  relay_.addFault({"GET",
                   kInbox,
                   FaultKind::reply,
                   503,
                   nlohmann::json{{"error", text}}.dump(),
                   "application/json",
                   {},
                   1});
  const std::string shown =
      transferErrorOf([&] { client().listSession(created_.id, created_.key, {}); });
  // Ties the error path to the same shortening the table above tests, without repeating the limit.
  // The prefix check then makes sure that the start of the relay's text is kept; it needs a limit
  // of at least 22 bytes.
  EXPECT_EQ(shown, relayTextForUser(text));
  EXPECT_TRUE(shown.starts_with("The relay is busy. zzz"));
}

// A refusal whose text is empty or blank would show as an empty notice: it reads as the relay's
// plain failure instead.
TEST_F(RelayFlowTest, ABlankRelayErrorTextReadsAsThePlainFailure) {
  // Tries both an empty string and one made up only of white space. The fault is set anew on each
  // pass because it serves a single request.
  for (const char* text : {"", " \n\t"}) {
    relay_.addFault({"GET",
                     kInbox,
                     FaultKind::reply,
                     404,
                     nlohmann::json{{"error", text}}.dump(),
                     "application/json",
                     {},
                     1});
    EXPECT_EQ(transferErrorOf([&] { client().listSession(created_.id, created_.key, {}); }),
              RelayClient::kRequestFailed)
        << '"' << text << '"';
  }
}

// The decoder quotes what it read, which for an unterminated string is the whole reply.
TEST_F(RelayFlowTest, TheDecodersTextForAPartReplyIsCutToASentence) {
  // The body opens a JSON string and never closes it, so the decoder reads all 500,000 letters
  // before it fails.
  relay_.addFault({"PUT",
                   kContent,
                   FaultKind::reply,
                   200,
                   "\"" + std::string(500'000, 'q'),
                   "application/json",
                   {},
                   1});
  const RemoteFile announced{kGoodId, 8, 0, {}, {}};
  // Written out because EXPECT_THROW would check the type of the exception but not let the test
  // measure its message.
  try {
    client().uploadPart(created_.id, access_.key, announced, 0, bytesOf("abcd"), {});
    ADD_FAILURE() << "the reply was accepted";
  } catch (const RelayDecodingError& error) {
    // The most a shortened text can take up: the limit itself and the bytes of the ellipsis.
    EXPECT_LE(std::string(error.what()).size(), kLongestRelayText + kEllipsis.size());
  }
}

}  // namespace
}  // namespace tindrel::core
