/*
 * Checks the HTTP client for device linking and the data allowance: which requests it builds, and
 * how it turns status codes, bodies, time-outs, cancellation and oversized replies into results or
 * exceptions. The client runs against a service double whose replies can be replaced by scripted
 * faults, and the tests then inspect both the outcome and the recorded requests. The two groups of
 * calls keep separate error types, so many tables name the kind a caller must see. A second HTTP
 * client that refuses every reply covers statuses without a server.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/MacDeviceAccountAPI.h"
#include "platform/http/HttpClient.h"
#include "support/ManualClock.h"

namespace tindrel::account {
namespace {

using namespace std::chrono_literals;
using testing::AccountServiceDouble;
using testing::awaitTask;
using Failure = MacDeviceAccountAPI::Failure;
using Fault = AccountServiceDouble::Fault;
using FaultKind = AccountServiceDouble::FaultKind;
using nlohmann::json;

constexpr qint64 kNowMs = 1'900'000'000'000;

std::chrono::system_clock::time_point atMs(qint64 ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// An exception_ptr can be inspected only by rethrowing it. A null pointer and an exception of
// another type both end at the final false, so a success or an unexpected error never passes as
// the wanted kind.
bool isFailure(const std::exception_ptr& failure, Failure::Kind kind) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const Failure& error) {
    return error.kind() == kind;
  } catch (...) {
  }
  return false;
}

class DeviceAccountAPI : public ::testing::Test {
 protected:
  // The timeout is real time enforced by the HTTP client; the manual clock has no influence on it.
  MacDeviceAccountAPI api(AccountEnvironment environment = AccountEnvironment::production,
                          std::chrono::milliseconds timeout = 10s) const {
    return apiAt(QUrl(QString::fromStdString(service.deviceLinkBase())), environment, timeout);
  }
  // Takes the base URL separately so that tests can pass one with a query or one that cannot be
  // used.
  MacDeviceAccountAPI apiAt(QUrl base,
                            AccountEnvironment environment = AccountEnvironment::production,
                            std::chrono::milliseconds timeout = 10s) const {
    // The client gets the clock's address and judges a new code's expiry by it. The name function
    // supplies what start() sends as "name".
    return MacDeviceAccountAPI(environment, std::move(base), {service.client(timeout), &clock, [] {
                                                                return QStringLiteral("Test Mac");
                                                              }});
  }
  // Gives a null value when nothing was sent. A comparison then fails in the ordinary way, where
  // back() on an empty list would be undefined.
  json lastBody(const std::string& path) const {
    const auto requests = service.requestsTo(path);
    return requests.empty() ? json() : json::parse(requests.back().body);
  }

  // Declared before service because service is constructed from it.
  testing::ManualClock clock{atMs(kNowMs)};
  AccountServiceDouble service{clock};
};

// The statuses of every device-link call and what the caller sees.
enum class Expect { success, unavailable, invalidLink };

// The path is the last segment alone; the test puts the device-link path in front of it. For a
// redirect row the expected result is a failure, whatever the target would answer.
struct PostCase {
  const char* name;
  const char* path;
  FaultKind kind;
  int status;
  std::string body;
  Expect expected;
};

void PrintTo(const PostCase& c, std::ostream* out) { *out << c.name; }

// The invalid-link result needs three things together: a call other than start, status 404, and
// the exact error code. The rows change one of these at a time (500 or 409 with the right code,
// 404 with another code, start with both) and each then reads as unavailable. A 2xx unlink
// succeeds whatever its body holds.
const PostCase kPostCases[] = {
    {"StartRefusedWithEndedLinkIsUnavailable", "start", FaultKind::reply, 404,
     R"({"error":"device_link_unavailable"})", Expect::unavailable},
    {"StartServerErrorIsUnavailable", "start", FaultKind::reply, 500, "", Expect::unavailable},
    {"StartRedirectIsNotFollowed", "start", FaultKind::redirect, 302, "", Expect::unavailable},
    {"StatusServerErrorIsUnavailableEvenWithTheCode", "status", FaultKind::reply, 500,
     R"({"error":"device_link_unavailable"})", Expect::unavailable},
    {"Status404WithoutJsonIsUnavailable", "status", FaultKind::reply, 404, "Not Found",
     Expect::unavailable},
    {"Status404WithOtherCodeIsUnavailable", "status", FaultKind::reply, 404,
     R"({"error":"not_found"})", Expect::unavailable},
    {"Status404CodeCaseMatters", "status", FaultKind::reply, 404,
     R"({"error":"Device_Link_Unavailable"})", Expect::unavailable},
    {"Status404EndedLinkIsInvalidLink", "status", FaultKind::reply, 404,
     R"({"error":"device_link_unavailable"})", Expect::invalidLink},
    {"StatusRedirectIsNotFollowed", "status", FaultKind::redirect, 302, "", Expect::unavailable},
    {"Unlink404EndedLinkIsInvalidLink", "unlink", FaultKind::reply, 404,
     R"({"error":"device_link_unavailable"})", Expect::invalidLink},
    {"UnlinkConflictIsUnavailable", "unlink", FaultKind::reply, 409,
     R"({"error":"device_link_unavailable"})", Expect::unavailable},
    {"Unlink200WithEmptyBodyIsSuccess", "unlink", FaultKind::reply, 200, "", Expect::success},
    {"Unlink204IsSuccess", "unlink", FaultKind::reply, 204, "", Expect::success},
    {"Unlink200WithAnUnreadableBodyIsSuccess", "unlink", FaultKind::reply, 200, "<html>",
     Expect::success},
};

class PostStatuses : public DeviceAccountAPI, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostStatuses, MapToTheirOutcome) {
  const PostCase& c = GetParam();
  const std::string path = std::string(AccountServiceDouble::kDeviceLinkPath) + c.path;
  service.addFault(Fault{path, c.kind, c.status, c.body});
  // Calls post() directly, not status(), so the outcome depends on the HTTP status and the error
  // code and no reply record is decoded.
  const auto outcome =
      awaitTask(api().post(QString::fromLatin1(c.path), {{QStringLiteral("deviceSecret"), "s"}}));
  switch (c.expected) {
    case Expect::success:
      EXPECT_FALSE(outcome.failure);
      break;
    case Expect::unavailable:
      EXPECT_TRUE(isFailure(outcome.failure, Failure::Kind::unavailable));
      break;
    case Expect::invalidLink:
      EXPECT_TRUE(isFailure(outcome.failure, Failure::Kind::invalidLink));
      break;
  }
  // One request per call: a failure is not retried, and a redirect's target is never visited.
  EXPECT_EQ(service.count(path), 1u);
  EXPECT_EQ(service.count(AccountServiceDouble::kElsewherePath), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PostStatuses, ::testing::ValuesIn(kPostCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
  const char* name;
  std::string userCode;
  std::string deviceSecret;
  qint64 expiresAtMs;
  bool accepted;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

// Repeats bytes, not characters. The two-byte UTF-8 form of Ü taken 16 times gives 32 bytes but
// just 16 characters.
std::string times(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// The code must have 1 to 32 bytes, the secret 1 to 512, and the expiry must lie strictly after
// the clock's present. Sixteen Ü and a C make 17 characters but 33 bytes, so counting characters
// would wrongly accept that row. An expiry one millisecond ahead is enough.
const StartCase kStartCases[] = {
    {"CodeOf32BytesIsAccepted", times("C", 32), "s", kNowMs + 1, true},
    {"CodeOf33BytesIsRefused", times("C", 33), "s", kNowMs + 60'000, false},
    {"NonAsciiCodeCountsUtf8Bytes", times("\xc3\x9c", 16), "s", kNowMs + 60'000, true},
    {"NonAsciiCodeOver32BytesIsRefused", times("\xc3\x9c", 16) + "C", "s", kNowMs + 60'000, false},
    {"EmptyCodeIsRefused", "", "s", kNowMs + 60'000, false},
    {"SecretOf512BytesIsAccepted", "C", times("s", 512), kNowMs + 60'000, true},
    {"SecretOf513BytesIsRefused", "C", times("s", 513), kNowMs + 60'000, false},
    {"EmptySecretIsRefused", "C", "", kNowMs + 60'000, false},
    {"ExpiryAtTheCurrentInstantIsRefused", "C", "s", kNowMs, false},
    {"ExpiredIsRefused", "C", "s", kNowMs - 1000, false},
};

class StartBounds : public DeviceAccountAPI, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartBounds, AreChecked) {
  const StartCase& c = GetParam();
  // The double would issue values of its own, so the reply is scripted to place them exactly on
  // and just past the limits.
  service.addFault(Fault{std::string(AccountServiceDouble::kDeviceLinkPath) + "start",
                         FaultKind::reply, 200,
                         json{{"userCode", c.userCode},
                              {"deviceSecret", c.deviceSecret},
                              {"expiresAtMs", c.expiresAtMs}}
                             .dump()});
  const auto outcome = awaitTask(api().start());
  if (c.accepted) {
    ASSERT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.value->userCode, QString::fromStdString(c.userCode));
    EXPECT_EQ(outcome.value->deviceSecret, QString::fromStdString(c.deviceSecret));
  } else {
    // A well-formed reply with values out of range is a service failure, not a JSON exception as
    // for a body that cannot be read.
    EXPECT_TRUE(isFailure(outcome.failure, Failure::Kind::unavailable));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartBounds, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceAccountAPI, StartSendsTheNameAndPlatformAsAJsonPostWithNoOtherHeaders) {
  const auto outcome = awaitTask(api().start());
  ASSERT_FALSE(outcome.failure);
  // The secret handed to the caller is the one the service issued and will recognise later.
  EXPECT_TRUE(service.knowsLink(outcome.value->deviceSecret.toStdString()));
  const auto requests = service.requestsTo("/api/tindrel/device/start");
  ASSERT_EQ(requests.size(), 1u);
  // Compared as parsed JSON, so the order of the keys in the body does not matter.
  EXPECT_EQ(json::parse(requests[0].body), (json{{"name", "Test Mac"}, {"platform", "macos"}}));
  EXPECT_TRUE(requests[0].query.empty());
  const auto& headers = requests[0].headers;
  ASSERT_EQ(headers.count("content-type"), 1u);
  EXPECT_EQ(headers.find("content-type")->second, "application/json");
  // The secret travels in request bodies, so neither credentials nor cookies are expected in the
  // headers.
  EXPECT_EQ(headers.count("authorization"), 0u);
  EXPECT_EQ(headers.count("cookie"), 0u);
}

TEST_F(DeviceAccountAPI, StatusSendsTheSecretInTheBodyAndReadsTheReply) {
  const auto link = awaitTask(api().start()).get();
  auto outcome = awaitTask(api().status(link.deviceSecret));
  EXPECT_EQ(outcome.get().state, MacDeviceAccountAPI::Status::State::pending);
  // The comparison covers the whole object, so any extra key in the body would fail it.
  EXPECT_EQ(lastBody("/api/tindrel/device/status"),
            (json{{"deviceSecret", link.deviceSecret.toStdString()}}));

  // Approval and entitlement are set at the service between two calls with the same secret. The
  // client keeps no link state of its own; the new answer comes entirely from the second reply.
  service.approve(link.userCode.toStdString());
  service.setEntitlement(AccountServiceDouble::Entitlement{"unlimited", "p.u", kNowMs + 1});
  outcome = awaitTask(api().status(link.deviceSecret));
  const MacDeviceAccountAPI::Status expected{
      MacDeviceAccountAPI::Status::State::linked,
      MacDeviceAccountAPI::Entitlement{MacDeviceAccountAPI::Entitlement::Plan::unlimited, "p.u",
                                       kNowMs + 1},
      AccountEnvironment::production};
  EXPECT_EQ(outcome.get(), expected);
}

// The body is readable and says linked, but it is about the sandbox while this client asks for
// production. Accepting it would show a link that does not hold in the client's environment.
TEST_F(DeviceAccountAPI, StatusOfTheOtherEnvironmentIsUnavailable) {
  service.addFault(Fault::reply("/api/tindrel/device/status", 200,
                                R"({"state":"linked","environment":"Sandbox"})"));
  EXPECT_TRUE(isFailure(awaitTask(api().status("secret")).failure, Failure::Kind::unavailable));
}

// Here the status is 200 and the body is at fault, so the reader's exception passes through
// unchanged. Callers therefore have to expect it beside the client's own failure type.
TEST_F(DeviceAccountAPI, UnreadableSuccessfulRepliesThrowTheJsonReadersError) {
  service.addFault(Fault::reply("/api/tindrel/device/start", 200, "{}"));
  EXPECT_TRUE(awaitTask(api().start()).threw<json::exception>());
  service.addFault(Fault::reply("/api/tindrel/device/status", 200,
                                R"({"state":"approved","environment":"Production"})"));
  EXPECT_TRUE(awaitTask(api().status("s")).threw<json::exception>());
}

TEST_F(DeviceAccountAPI, UnlinkEndsTheLinkAtTheService) {
  const auto link = awaitTask(api().start()).get();
  const auto body = MacDeviceAccountAPI::Body{{QStringLiteral("deviceSecret"), link.deviceSecret}};
  EXPECT_FALSE(awaitTask(api().post(QStringLiteral("unlink"), body)).failure);
  EXPECT_FALSE(service.knowsLink(link.deviceSecret.toStdString()));
  // No fault is scripted: the double has dropped the link, so the second unlink gets its genuine
  // ended-link answer.
  EXPECT_TRUE(isFailure(awaitTask(api().post(QStringLiteral("unlink"), body)).failure,
                        Failure::Kind::invalidLink));
}

TEST_F(DeviceAccountAPI, SandboxRequestsCarryExactlyTheEnvironmentItem) {
  // A query already on the base is replaced, not extended.
  QUrl base(QString::fromStdString(service.deviceLinkBase()));
  // The base brings its own item so that a client which appended to the query would send both and
  // fail the comparison below.
  base.setQuery(QStringLiteral("tracking=1"));
  const MacDeviceAccountAPI sandbox = apiAt(base, AccountEnvironment::sandbox);
  const auto link = awaitTask(sandbox.start()).get();
  // The service answers for the sandbox, which the sandbox client accepts.
  EXPECT_FALSE(awaitTask(sandbox.status(link.deviceSecret)).failure);
  // The outcome is ignored on purpose; this call is here for the query it sends.
  awaitTask(sandbox.allowance(QStringLiteral("status"), MacAllowanceRequest{}));
  awaitTask(sandbox.post(QStringLiteral("unlink"),
                         {{QStringLiteral("deviceSecret"), link.deviceSecret}}));

  const auto requests = service.requests();
  // The order is start, status, allowance status, unlink, which is why index 2 below is the
  // allowance request.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    // A multimap keeps repeated keys, so an environment item sent twice would show up as a
    // difference.
    const std::multimap<std::string, std::string> expected{{"environment", "Sandbox"}};
    EXPECT_EQ(request.query, expected) << request.path;
  }
  // The allowance calls live beside the device folder, not inside it, although the client is given
  // just the device-link base.
  EXPECT_EQ(requests[2].path, "/api/tindrel/allowance/status");
}

TEST_F(DeviceAccountAPI, ProductionRequestsCarryNoQuery) {
  const auto link = awaitTask(api().start()).get();
  awaitTask(api().status(link.deviceSecret));
  awaitTask(api().allowance(QStringLiteral("status"), MacAllowanceRequest{}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Production is the default at the service: it is expressed by leaving the item out, not by
  // naming it.
  for (const auto& request : requests) EXPECT_TRUE(request.query.empty()) << request.path;
}

// A relative URL and an empty one have no host to send to. The client reports this as an ordinary
// unavailable failure before the transport is involved.
TEST_F(DeviceAccountAPI, UnusableBaseIsUnavailableWithoutARequest) {
  for (const QUrl& base : {QUrl(QStringLiteral("api/tindrel/device/")), QUrl()}) {
    const auto outcome = awaitTask(apiAt(base).start());
    EXPECT_TRUE(isFailure(outcome.failure, Failure::Kind::unavailable))
        << base.toString().toStdString();
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(DeviceAccountAPI, ReplyThatNeverComesEndsWithTheTransportsTimeOut) {
  service.addFault(Fault::hold("/api/tindrel/device/status"));
  // The short limit keeps the test quick: the held reply never arrives, so the call ends after
  // about 300 ms of real time.
  const auto outcome = awaitTask(api(AccountEnvironment::production, 300ms).status("s"));
  service.release();
  // A time-out keeps the transport's own type and is not turned into the unavailable failure that
  // bad statuses give.
  EXPECT_TRUE(outcome.threw<platform::http::HttpTransportError>());
}

TEST_F(DeviceAccountAPI, StopRequestCancelsTheRequestInFlight) {
  service.addFault(Fault::hold("/api/tindrel/device/status"));
  std::stop_source stop;
  auto task = api().status("s", stop.get_token());
  // The request is out (or about to be); stopping it must not wait for the reply.
  stop.request_stop();
  const auto outcome = awaitTask(std::move(task));
  service.release();
  // Cancellation has its own type, so a caller can tell it from a failed check; MacAccount leaves
  // its notice untouched in that case.
  EXPECT_TRUE(outcome.threw<platform::http::Cancelled>());
}

struct AllowanceCase {
  const char* name;
  const char* action;
  // The reply, when scripted; otherwise the double answers itself.
  std::optional<Fault> fault;
  // Also the expected body: the test compares its JSON byte for byte with what arrived.
  MacAllowanceRequest request;
  // No value means the call must succeed.
  std::optional<MacAllowanceError::Kind> refusal;
};

void PrintTo(const AllowanceCase& c, std::ostream* out) { *out << c.name; }

// The first two rows use the double's real answers and the others script one. An empty 404 means
// that the service lacks this endpoint and reads as legacy, whereas a 409 needs the readable code
// allowance_exceeded to count as the limit.
const AllowanceCase kAllowanceCases[] = {
    {"StatusWithoutSecretIsAnswered", "status", std::nullopt, {}, std::nullopt},
    {"StatusOfUnknownSecretNeedsALink",
     "status",
     std::nullopt,
     {QStringLiteral("unknown")},
     MacAllowanceError::Kind::linkRequired},
    {"MissingEndpointIsLegacy",
     "status",
     Fault::reply("/api/tindrel/allowance/status", 404, ""),
     {},
     MacAllowanceError::Kind::legacy},
    {"RedirectIsUnavailable",
     "reserve",
     Fault::redirect("/api/tindrel/allowance/reserve"),
     {},
     MacAllowanceError::Kind::unavailable},
    {"ExceededReservationIsLimit",
     "reserve",
     Fault::reply("/api/tindrel/allowance/reserve", 409, R"({"error":"allowance_exceeded"})"),
     {},
     MacAllowanceError::Kind::limit},
};

class AllowanceCalls : public DeviceAccountAPI,
                       public ::testing::WithParamInterface<AllowanceCase> {};

TEST_P(AllowanceCalls, GoThroughTheSameTransport) {
  const AllowanceCase& c = GetParam();
  if (c.fault) service.addFault(*c.fault);
  const auto outcome = awaitTask(api().allowance(QString::fromLatin1(c.action), c.request));
  if (c.refusal) {
    // Both the type and the kind have to match; a device-link failure would not pass here.
    EXPECT_TRUE(outcome.threw<MacAllowanceError>(
        [&](const MacAllowanceError& error) { return error.kind() == *c.refusal; }));
  } else {
    ASSERT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.value->plan, MacAllowance::Plan::free);
    // The answered row carries no secret and gets the untouched free amount, one billion bytes.
    EXPECT_EQ(outcome.value->remainingBytes, 1'000'000'000);
  }
  const auto requests = service.requestsTo(std::string("/api/tindrel/allowance/") + c.action);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, c.request.toJson().toStdString());
  EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
  EXPECT_EQ(service.count(AccountServiceDouble::kElsewherePath), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AllowanceCalls, ::testing::ValuesIn(kAllowanceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceAccountAPI, ReservationAndSettlementOfALinkedDevice) {
  const auto link = awaitTask(api().start()).get();
  service.approve(link.userCode.toStdString());
  // A reservation carries a byte count and no outcome flag; the settlement below carries the flag
  // and no byte count. Both use the same identifier, "t-1", which is how the service pairs them.
  MacAllowanceRequest reserve{link.deviceSecret, QStringLiteral("t-1"), 400, std::nullopt};
  EXPECT_EQ(awaitTask(api().allowance(QStringLiteral("reserve"), reserve)).get().remainingBytes,
            1'000'000'000 - 400);
  MacAllowanceRequest settle{link.deviceSecret, QStringLiteral("t-1"), std::nullopt, false};
  // Settling with false gives the 400 bytes back: the remainder goes from 999999600 to 1000000000.
  EXPECT_EQ(awaitTask(api().allowance(QStringLiteral("settle"), settle)).get().remainingBytes,
            1'000'000'000);
  // Settling twice: the service has closed the reservation.
  EXPECT_TRUE(awaitTask(api().allowance(QStringLiteral("settle"), settle))
                  .threw<MacAllowanceError>([](const MacAllowanceError& error) {
                    return error.kind() == MacAllowanceError::Kind::reservationEnded;
                  }));
  EXPECT_TRUE(service.openReservations().empty());
}

// ---- Oversized replies ----

// The longest the calling thread's event loop went without serving a 5 ms timer while the task
// ran: what a user would see as a frozen window.
template <typename T>
std::pair<testing::TaskOutcome<T>, qint64> awaitMeasuringStalls(QCoro::Task<T> task) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer timer;
  // The timer belongs to the calling thread, so its handler runs only when that thread's event
  // loop gets a turn. A long gap between two runs is time the thread spent blocked.
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  timer.start();
  auto outcome = awaitTask(std::move(task));
  // Covers a stall at the very end, after which the timer never fires again. With the last tick at
  // 10 ms and the task done at 400, this line raises the result to 390.
  longest = std::max(longest, clock.elapsed() - last);
  return {std::move(outcome), longest};
}

// Bytes that a flooding reply would hold in full. The test allows a quarter of it, 12500000, to
// leave the double before the client stops reading.
constexpr std::size_t kFlood = 50 * 1000 * 1000;
constexpr char kStatusPath[] = "/api/tindrel/device/status";
constexpr char kAllowanceStatusPath[] = "/api/tindrel/allowance/status";
// Everything before the padding would make a valid pending record. A client that cut the body and
// patched it up could take it for an answer, so the rows using it must still end in a failure.
constexpr char kPadded[] = R"({"state":"pending","environment":"Production","pad":")";
// The same idea for the allowance: the usable fields come first and the string that follows is the
// flood.
constexpr char kPaddedAllowance[] =
    R"({"allowance":{"plan":"free","starterAvailable":true,"rewardCredits":0,"pad":")";

// What a call ends with: a device-link failure or an allowance refusal of that kind.
struct Outcome {
  // At most one of the two is set. With neither set the call is expected to succeed, so a
  // default-built value means success.
  std::optional<Failure::Kind> failure;
  std::optional<MacAllowanceError::Kind> refusal;

  static Outcome linkFailure(Failure::Kind kind) { return {kind, std::nullopt}; }
  static Outcome allowanceRefusal(MacAllowanceError::Kind kind) { return {std::nullopt, kind}; }
  static Outcome success() { return {std::nullopt, std::nullopt}; }

  // Success requires that nothing was thrown at all. Otherwise the exception must have the right
  // type as well as the right kind, so an allowance refusal never satisfies a row that expects a
  // link failure.
  bool matches(const std::exception_ptr& thrown) const {
    if (!failure && !refusal) return !thrown;
    if (failure) return isFailure(thrown, *failure);
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const MacAllowanceError& error) {
      return error.kind() == *refusal;
    } catch (...) {
    }
    return false;
  }
};

struct FloodCase {
  const char* name;
  const char* path;
  int status;
  // Sent once at the start; the pattern after it is repeated until the reply reaches the flood's
  // size.
  const char* prefix;
  const char* pattern;
  bool announce;
  Outcome expected;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class OversizedReply : public DeviceAccountAPI, public ::testing::WithParamInterface<FloodCase> {};

// A 50 MB reply was copied and decoded on the GUI thread, which stalled for seconds, and
// unclosed nesting took the process to gigabytes. Refusing it unread then cost the allowance its
// own classification: a large 404 read as an outage instead of a missing endpoint, and every
// large allowance reply threw the device link's error.
TEST_P(OversizedReply, IsClassifiedByItsStatusUnreadWithoutStallingTheCallingThread) {
  const FloodCase& c = GetParam();
  service.addFault(Fault::flood(c.path, c.status, c.prefix, c.pattern, kFlood, c.announce));
  // The path decides which client call is made, since a device-link status and an allowance status
  // go through different methods.
  const bool allowance = std::string(c.path) == kAllowanceStatusPath;
  // The two calls return tasks of different types, and both arms of the conditional must have one
  // type. Each lambda therefore reduces its result to the exception, which may be null, and the
  // stall in milliseconds.
  auto [outcome, longestStall] =
      allowance ? [&] {
        auto [result, stall] = awaitMeasuringStalls(
            api().allowance(QStringLiteral("status"), MacAllowanceRequest{}));
        return std::pair(result.failure, stall);
      }()
                : [&] {
                    auto [result, stall] = awaitMeasuringStalls(api().status("s"));
                    return std::pair(result.failure, stall);
                  }();
  EXPECT_TRUE(c.expected.matches(outcome));
  // The client stopped reading near the start: what it held stayed small.
  EXPECT_LT(service.floodBytesSent(), kFlood / 4);
  // Generous, so a loaded machine never trips it; decoding 50 MB here took seconds.
  EXPECT_LT(longestStall, 1000) << "the calling thread stalled for " << longestStall << " ms";
}

const Outcome kUnavailableLink = Outcome::linkFailure(Failure::Kind::unavailable);

// Device-link rows all end as unavailable. Allowance rows follow the status: 401 asks for a link,
// 404 is a missing endpoint, and 200, 409 and 500 are unavailable. The row with allowance_disabled
// in its first bytes still reads as legacy, so no code may be picked out of the beginning of a
// body that was refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, OversizedReply,
    ::testing::Values(
        FloodCase{"StatusWithALongString", kStatusPath, 200, kPadded, "x", false, kUnavailableLink},
        FloodCase{"StatusAnnouncingALongString", kStatusPath, 200, kPadded, "x", true,
                  kUnavailableLink},
        FloodCase{"StatusOfUnclosedNesting", kStatusPath, 200, "", "[", false, kUnavailableLink},
        // The ended-link code cannot be read from a body past the bound.
        FloodCase{"ErrorOfUnclosedNesting", kStatusPath, 404, R"({"error":)", "[", false,
                  kUnavailableLink},
        FloodCase{"AllowanceWithALongString", kAllowanceStatusPath, 200, kPaddedAllowance, "x",
                  false, Outcome::allowanceRefusal(MacAllowanceError::Kind::unavailable)},
        FloodCase{"AllowanceAnnouncingALongString", kAllowanceStatusPath, 200, kPaddedAllowance,
                  "x", true, Outcome::allowanceRefusal(MacAllowanceError::Kind::unavailable)},
        // A 404 without a readable code is a missing endpoint.
        FloodCase{"AllowanceErrorOfUnclosedNesting", kAllowanceStatusPath, 404, R"({"error":)", "[",
                  false, Outcome::allowanceRefusal(MacAllowanceError::Kind::legacy)},
        FloodCase{"AllowanceErrorAnnouncingALongBody", kAllowanceStatusPath, 404,
                  R"({"error":"allowance_disabled","pad":")", "x", true,
                  Outcome::allowanceRefusal(MacAllowanceError::Kind::legacy)},
        FloodCase{"AllowanceRefusedDevice", kAllowanceStatusPath, 401, R"({"error":)", "[", false,
                  Outcome::allowanceRefusal(MacAllowanceError::Kind::linkRequired)},
        FloodCase{"AllowanceConflictWithoutACode", kAllowanceStatusPath, 409, R"({"error":)", "[",
                  false, Outcome::allowanceRefusal(MacAllowanceError::Kind::unavailable)},
        FloodCase{"AllowanceServerError", kAllowanceStatusPath, 500, R"({"error":)", "[", false,
                  Outcome::allowanceRefusal(MacAllowanceError::Kind::unavailable)}),
    [](const auto& info) { return std::string(info.param.name); });

// An HTTP client that refuses every reply as too large, with the status it had read (0: the
// header lines themselves passed the bound).
class RefusingClient : public platform::http::HttpClient {
 public:
  explicit RefusingClient(int status) : status_(status) {}
  // Throws in place of any network traffic, which lets the table use statuses that are awkward to
  // get from a server, including 0.
  platform::http::HttpResponse send(const platform::http::HttpRequest&, std::stop_token) override {
    throw platform::http::ReplyTooLarge(status_);
  }

 private:
  int status_;
};

struct TooLargeCase {
  const char* name;
  // "start", "status", "unlink" (device link) or "allowance/<action>".
  const char* call;
  int status;
  Outcome expected;
};

void PrintTo(const TooLargeCase& c, std::ostream* out) { *out << c.name; }

// No service double is needed, so this suite does without the DeviceAccountAPI fixture.
class TooLargeReply : public ::testing::TestWithParam<TooLargeCase> {};

// Each call keeps its own error type for a reply past the bound, decided by the status first.
TEST_P(TooLargeReply, KeepsItsCallsErrorType) {
  const TooLargeCase& c = GetParam();
  // The base merely has to be a usable URL: the client below throws before anything could be sent
  // to it.
  const MacDeviceAccountAPI client(
      AccountEnvironment::production,
      QUrl(QStringLiteral("https://127.0.0.1:9/api/tindrel/device/")),
      {std::make_shared<RefusingClient>(c.status), nullptr, [] { return QStringLiteral("Mac"); }});
  const QString call = QString::fromLatin1(c.call);
  std::exception_ptr thrown;
  if (call.startsWith(QStringLiteral("allowance/"))) {
    // Skips the ten characters of "allowance/", so "allowance/reserve" calls the action "reserve".
    thrown = awaitTask(client.allowance(call.mid(10), MacAllowanceRequest{})).failure;
  } else if (call == QStringLiteral("start")) {
    thrown = awaitTask(client.start()).failure;
  } else {
    // Status and unlink share this branch because post() handles both. Its result depends on the
    // HTTP status, so an unlink can succeed here without a body.
    thrown = awaitTask(client.post(call, MacDeviceAccountAPI::secretBody("s"))).failure;
  }
  EXPECT_TRUE(c.expected.matches(thrown));
}

using AllowanceKind = MacAllowanceError::Kind;

// What a 2xx means depends on whether the call needs its body: start cannot succeed without the
// record, while unlink can. A 404 loses its ended-link meaning because the code was not read. For
// the allowance, 404 alone means a missing endpoint; 405 does not, and with status 0 there is
// nothing to go by, so both are unavailable.
INSTANTIATE_TEST_SUITE_P(
    Cases, TooLargeReply,
    ::testing::Values(TooLargeCase{"StartSuccess", "start", 200, kUnavailableLink},
                      TooLargeCase{"StatusNotFound", "status", 404, kUnavailableLink},
                      // An unlink that succeeded read as failed when its body was long.
                      TooLargeCase{"UnlinkSuccess", "unlink", 204, Outcome::success()},
                      TooLargeCase{"UnlinkNotFound", "unlink", 404, kUnavailableLink},
                      TooLargeCase{"StatusHeaderLines", "status", 0, kUnavailableLink},
                      TooLargeCase{"AllowanceSuccess", "allowance/status", 200,
                                   Outcome::allowanceRefusal(AllowanceKind::unavailable)},
                      TooLargeCase{"AllowanceNotFound", "allowance/status", 404,
                                   Outcome::allowanceRefusal(AllowanceKind::legacy)},
                      TooLargeCase{"ReserveNotFound", "allowance/reserve", 404,
                                   Outcome::allowanceRefusal(AllowanceKind::legacy)},
                      TooLargeCase{"SettleRefusedDevice", "allowance/settle", 401,
                                   Outcome::allowanceRefusal(AllowanceKind::linkRequired)},
                      TooLargeCase{"ReserveConflict", "allowance/reserve", 409,
                                   Outcome::allowanceRefusal(AllowanceKind::unavailable)},
                      TooLargeCase{"StatusNotAllowed", "allowance/status", 405,
                                   Outcome::allowanceRefusal(AllowanceKind::unavailable)},
                      TooLargeCase{"AllowanceHeaderLines", "allowance/status", 0,
                                   Outcome::allowanceRefusal(AllowanceKind::unavailable)}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting within a reply the service may send stays readable; deeper nesting is refused as the
// reader reaches it.
TEST_F(DeviceAccountAPI, ARecordNestedPastTheBoundIsRefused) {
  // The nested value sits under a key the reader does not use, so the record would be readable but
  // for its depth.
  std::string deep = R"({"state":"pending","environment":"Production","x":)";
  // 2000 arrays inside the object, in a body of about 4 KB. That is far from the floods above, and
  // the expected error is accordingly the JSON reader's and not the one for an oversized reply.
  deep += std::string(2000, '[') + std::string(2000, ']') + "}";
  service.addFault(Fault::reply(kStatusPath, 200, deep));
  EXPECT_TRUE(awaitTask(api().status("s")).threw<json::exception>());

  std::string shallow = R"({"state":"pending","environment":"Production","x":)";
  // Eight arrays inside the object must still be accepted, so the bound may not be set so low that
  // it rejects modest nesting in unknown keys.
  shallow += std::string(8, '[') + std::string(8, ']') + "}";
  service.addFault(Fault::reply(kStatusPath, 200, shallow));
  EXPECT_FALSE(awaitTask(api().status("s")).failure);
}
}  // namespace
}  // namespace tindrel::account
