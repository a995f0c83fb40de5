/*
 * Runs CurlHttpClient over real TLS connections against a cpp-httplib server living in the same
 * process. The fixture starts that server for each test on a port the system picks; a test builds
 * a client from trusting(), sends a request and compares the reply, or the exception type, with
 * what the addressed handler was scripted to do. Handlers run on server threads, so what they
 * share with the test body is either atomic or guarded by a mutex. CPPHTTPLIB_OPENSSL_SUPPORT has
 * to be defined before httplib.h is included, or SSLServer is not declared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/CurlHttpClient.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace tindrel::platform::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// 8 MiB. LargeBodyStreamsToTheSinkInChunks also uses it as its "no mismatch" value, since valid
// positions end one below it.
constexpr std::size_t kLargeBodySize = 8 * 1024 * 1024;

// Position 0 gives 7, position 1 gives 38 and position 8 gives 255 % 251 = 4. The pattern repeats
// after 251 bytes, which does not divide the 64 KiB pieces /large sends, so a lost or doubled
// piece shifts the pattern and shows up as a mismatch.
char patternByte(std::size_t position) { return static_cast<char>((position * 31 + 7) % 251); }

// An HTTPS server on 127.0.0.1 with a handful of scripted replies. Handlers that hold a reply
// back wait on `released_`, which teardown sets, so no test waits for a sleeping server thread.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the server is constructed, because the constructor loads both PEM files.
    tindrel::testing::makeTestCertificate(dir_.path());
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(),
                                                   (dir_ / "key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    // Routes are registered before the listening thread exists, so no request can meet a
    // half-filled table.
    installHandlers();
    // Binding happens here rather than in the thread, so port_ is final before url() or another
    // thread can read it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server that is not yet running, which would leave TearDown
    // joining a thread that accepts forever.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(1ms);
    // A failed ASSERT leaves SetUp and skips the test body, but GoogleTest still calls TearDown,
    // which therefore copes with a missing server or a thread that was never started.
    ASSERT_TRUE(server_->is_running());
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      // Set before stop(): a /stall handler could otherwise keep its worker busy for up to 10 s,
      // and the join below would wait for it.
      released_ = true;
    }
    releasedChanged_.notify_all();
    if (server_) server_->stop();
    // The thread uses server_ and the handlers use this fixture, so it has to end before any
    // member is destroyed; destroying a joinable std::thread would also terminate the process.
    // ConnectionRefusedIsATransportError has already joined it, hence the check.
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

  CurlHttpClientOptions trusting() const {
    CurlHttpClientOptions options;
    // The server's own certificate doubles as the CA file, which is what lets verification
    // succeed. Tests that need a failure or a tighter limit change one field of the returned copy.
    options.caFile = dir_ / "cert.pem";
    options.connectTimeout = 5s;
    options.idleTimeout = 5s;
    options.transferTimeout = 10s;
    return options;
  }

  // True when released, false when `wait` passed first.
  bool waitForRelease(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate makes a release that came before the call count at once and keeps a spurious
    // wake-up from ending the wait early. The mutex is given up while waiting, so several handlers
    // can wait together.
    return releasedChanged_.wait_for(lock, wait, [this] { return released_; });
  }

  void installHandlers() {
    // Captures nothing, so the four routes can each hold a copy. Status 201 differs from the usual
    // 200, which shows that the client passes the status on rather than assuming it.
    const auto echo = [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("X-Method", request.method);
      for (const char* name : {"Authorization", "Content-Type", "Range", "Content-Range"}) {
        // A header is reported back only if it arrived, so a missing X-Got- header proves that the
        // client did not send it.
        if (request.has_header(name))
          response.set_header(std::string("X-Got-") + name, request.get_header_value(name));
      }
      response.set_header("X-Body-Length", std::to_string(request.body.size()));
      response.status = 201;
      response.set_content(request.body, "application/octet-stream");
    };
    server_->Get("/echo", echo);
    server_->Post("/echo", echo);
    server_->Put("/echo", echo);
    server_->Delete("/echo", echo);

    server_->Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/target");
      response.set_content("moved", "text/plain");
    });
    server_->Get("/target", [this](const httplib::Request&, httplib::Response& response) {
      // Counts requests that reached the redirect's destination; the redirect test needs this to
      // stay 0.
      ++targetHits_;
      response.set_content("followed", "text/plain");
    });

    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      // The result does not matter: released or not, the handler answers afterwards. Until then
      // not even the response head goes out, so the client sees a silent connection.
      waitForRelease(10s);
      response.set_content("late", "text/plain");
    });
    // One byte every 20 ms: never idle, but slow without end.
    server_->Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [this](std::size_t, httplib::DataSink& sink) {
                                              // Doubles as the 20 ms pause between bytes. On
                                              // release the chunked body is closed properly, so
                                              // the worker is free for the server's shutdown.
                                              if (waitForRelease(20ms)) {
                                                sink.done();
                                                return true;
                                              }
                                              // Returns false once the client has gone, which
                                              // makes httplib stop calling the provider.
                                              return sink.write("x", 1);
                                            });
    });
    server_->Get("/large", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          kLargeBodySize, "application/octet-stream",
          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Here length is what remains of the body, so each call sends at most 64 KiB and
            // httplib calls again with a larger offset: 8 MiB takes 128 full pieces.
            std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternByte(offset + i);
            return sink.write(chunk.data(), chunk.size());
          });
    });
    // The client's end of the connection, which tells whether a connection was reused.
    server_->Get("/port", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(std::to_string(request.remote_port), "text/plain");
    });
    // `bytes` bytes of 'b' with status `status`, under a Content-Length when `announce` is 1 and
    // chunked otherwise; every byte handed to the connection is counted in sizedSent_.
    server_->Get("/sized", [this](const httplib::Request& request, httplib::Response& response) {
      const auto total = static_cast<std::size_t>(std::stoull(request.get_param_value("bytes")));
      response.status = std::stoi(request.get_param_value("status"));
      // Held by value in the provider, because httplib calls it after this handler has returned
      // and its locals are gone. A total of 100,001 goes out as 65,536 and then 34,465 bytes.
      const auto provide = [this, total](std::size_t offset, httplib::DataSink& sink) {
        // Ends a chunked reply, where nothing else tells httplib that the body is complete. With
        // an announced length httplib stops asking once that many bytes are sent.
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string chunk(std::min<std::size_t>(total - offset, 64 * 1024), 'b');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        // Added only after a successful write, so a piece the connection refused is not counted.
        sizedSent_ += chunk.size();
        return true;
      };
      if (request.get_param_value("announce") == "1") {
        response.set_content_provider(
            total, "application/octet-stream",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return provide(offset, sink);
            });
      } else {
        response.set_chunked_content_provider("application/octet-stream", provide);
      }
    });
    server_->Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content(R"({"error":"No such room."})", "application/json");
    });
  }

  // Declared first and so destroyed last, after the server that was built from its files. Here
  // testing is found in the enclosing tindrel namespace, which is why GoogleTest's namespace is
  // written ::testing.
  testing::TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable releasedChanged_;
  // Read and written only with mutex_ held. It never goes back to false, so waits that begin after
  // teardown has started return immediately.
  bool released_ = false;
  std::atomic<int> targetHits_{0};
  std::atomic<std::size_t> sizedSent_{0};
};

// Leaves the method at HttpRequest's default, which has to be GET since most paths are registered
// for GET alone. With an empty sink the body is returned in the response.
HttpRequest getRequest(std::string url, BodySink sink = {},
                       std::size_t maxBodyBytes = kDefaultBodyLimit) {
  HttpRequest request;
  request.url = std::move(url);
  request.sink = std::move(sink);
  request.maxBodyBytes = maxBodyBytes;
  return request;
}

// Copies by range rather than as a C string, so zero bytes inside the text survive; textOf does
// the same in reverse.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct RoundTripCase {
  // Becomes the suffix of the GoogleTest name, so it must be unique within the table and made of
  // characters GoogleTest accepts there.
  const char* name;
  Method method;
  const char* methodName;
  std::string body;
  const char* contentType;  // nullptr: none set by the caller
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class HttpClientRoundTrip : public HttpClientTest,
                            public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(HttpClientRoundTrip, SendsMethodHeadersAndBodyAndReturnsTheReply) {
  const RoundTripCase& c = GetParam();
  CurlHttpClient client(trusting());
  HttpRequest request;
  request.method = c.method;
  request.url = url("/echo");
  request.headers.add("Authorization", "Bearer k3y");
  request.headers.add("Content-Range", "bytes 0-9/100");
  if (c.contentType != nullptr) request.headers.add("Content-Type", c.contentType);
  request.body = bytesOf(c.body);
  // The limit equals the size of the echoed body, so every row also tests the exact boundary. For
  // rows with an empty body it is 0, which must still let an empty reply through.
  request.maxBodyBytes = c.body.size();

  const HttpResponse response = client.send(request, {});

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(textOf(response.body), c.body);
  // The server wrote X-Method; this lookup and the next use other letter case to check that find()
  // ignores it.
  EXPECT_EQ(response.headers.find("x-method"), c.methodName);
  EXPECT_EQ(response.headers.find("X-GOT-AUTHORIZATION"), "Bearer k3y");
  EXPECT_EQ(response.headers.find("X-Got-Content-Range"), "bytes 0-9/100");
  EXPECT_EQ(response.headers.find("Content-Type"), "application/octet-stream");
  EXPECT_EQ(response.headers.find("X-Body-Length"), std::to_string(c.body.size()));
  // curl would otherwise label every body as a form post.
  EXPECT_EQ(response.headers.find("X-Got-Content-Type"),
            c.contentType == nullptr ? std::nullopt : std::optional<std::string>(c.contentType));
}

// The explicit length is needed because the text starts with a zero byte, where a plain C string
// would end. It counts 3 raw bytes, 7 of JSON and the final CR and LF.
const std::string kBinaryBody("\0\x01\xff{\"a\":1}\r\n", 12);

INSTANTIATE_TEST_SUITE_P(
    Methods, HttpClientRoundTrip,
    ::testing::Values(
        RoundTripCase{"Get", Method::get, "GET", "", nullptr},
        RoundTripCase{"PutBinary", Method::put, "PUT", kBinaryBody, "application/octet-stream"},
        RoundTripCase{"PostJson", Method::post, "POST", R"({"platform":"mac"})",
                      "application/json"},
        RoundTripCase{"PostWithoutBodyOrType", Method::post, "POST", "", nullptr},
        RoundTripCase{"PutLargeBody", Method::put, "PUT", std::string(3 * 1024 * 1024 + 5, 'p'),
                      "application/octet-stream"},
        RoundTripCase{"Delete", Method::del, "DELETE", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, CallsOfOneClientShareConnectionsAndClientsDoNot) {
  CurlHttpClient client(trusting());
  const std::string first = textOf(client.send(getRequest(url("/port")), {}).body);
  const std::string second = textOf(client.send(getRequest(url("/port")), {}).body);
  EXPECT_EQ(first, second) << "the second call reused the first call's connection";

  CurlHttpClient other(trusting());
  // The first client is still alive and may hold its connection open, so a second client with its
  // own connection has to show a different port.
  EXPECT_NE(textOf(other.send(getRequest(url("/port")), {}).body), first);
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
  CurlHttpClient client(trusting());
  const HttpResponse response = client.send(getRequest(url("/redirect")), {});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.headers.find("location"), "/target");
  EXPECT_EQ(textOf(response.body), "moved");
  EXPECT_EQ(targetHits_.load(), 0);
}

TEST_F(HttpClientTest, ErrorStatusKeepsItsBodyEvenWithASink) {
  CurlHttpClient client(trusting());
  std::size_t sunk = 0;
  const HttpResponse response =
      client.send(getRequest(url("/missing"), [&](ByteView chunk) { sunk += chunk.size(); }), {});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(textOf(response.body), R"({"error":"No such room."})");
  // The reply is a 404, so its body belongs in response.body and the sink must not be called.
  EXPECT_EQ(sunk, 0u);
}

TEST_F(HttpClientTest, UntrustedCertificateIsATransportError) {
  CurlHttpClientOptions options = trusting();
  // Leaves the client without the one CA file that vouches for the test server, so the handshake
  // has to fail.
  options.caFile.reset();
  CurlHttpClient client(options);
  try {
    client.send(getRequest(url("/echo")), {});
    FAIL() << "an unknown certificate was accepted";
  } catch (const HttpTransportError& error) {
    EXPECT_THAT(error.what(), HasSubstr("certificate"));
  }
}

TEST_F(HttpClientTest, PlainHttpIsRefusedBeforeAnythingIsSent) {
  CurlHttpClient client(trusting());
  try {
    // The port is the live server's, so a refused connection cannot be the cause of the error.
    client.send(getRequest("http://127.0.0.1:" + std::to_string(port_) + "/echo"), {});
    FAIL() << "an http URL was used";
  } catch (const HttpTransportError& error) {
    EXPECT_THAT(error.what(), HasSubstr("http"));
  }
}

TEST_F(HttpClientTest, ConnectionRefusedIsATransportError) {
  const int closedPort = port_;
  server_->stop();
  // Waiting for the thread makes sure the server has finished before the client tries the port.
  thread_.join();
  CurlHttpClient client(trusting());
  EXPECT_THROW(
      client.send(getRequest("https://127.0.0.1:" + std::to_string(closedPort) + "/echo"), {}),
      HttpTransportError);
}

// Each row makes one limit short and the other long; the path decides which can fire. A silent
// reply trips the idle limit, a steady trickle only the transfer limit.
struct TimeoutCase {
  const char* name;
  const char* path;
  std::chrono::milliseconds idle;
  std::chrono::milliseconds transfer;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class HttpClientTimeout : public HttpClientTest,
                          public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(HttpClientTimeout, CutsTheRequestShortly) {
  const TimeoutCase& c = GetParam();
  CurlHttpClientOptions options = trusting();
  options.idleTimeout = c.idle;
  options.transferTimeout = c.transfer;
  CurlHttpClient client(options);
  const auto start = std::chrono::steady_clock::now();
  try {
    client.send(getRequest(url(c.path)), {});
    FAIL() << "the request was not cut";
  } catch (const HttpTransportError& error) {
    EXPECT_THAT(error.what(), HasSubstr("timed out")) << error.what();
  }
  // Gives 2.3 s for the idle row and 2.4 s for the transfer row. The longer limits are 10 s and 5
  // s, so finishing in time proves that the shorter one ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::min(c.idle, c.transfer) + 2s);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HttpClientTimeout,
    ::testing::Values(TimeoutCase{"StalledReplyHitsTheIdleLimit", "/stall", 300ms, 10s},
                      // Bytes keep coming, so only the whole-transfer limit can end it.
                      TimeoutCase{"SlowReplyHitsTheTransferLimit", "/drip", 5s, 400ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, StopMidTransferEndsPromptlyWithCancelled) {
  CurlHttpClient client(trusting());
  std::stop_source source;
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper;
  std::atomic<bool> firstChunk{false};
  HttpRequest request = getRequest(url("/drip"), [&](ByteView) {
    // The sink runs for every chunk, but the thread may be started only once: assigning to a
    // std::thread that is still joinable terminates the process.
    if (!firstChunk.exchange(true)) {
      // From another thread, as the GUI would, while curl waits for data.
      stopper = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        stoppedAt = std::chrono::steady_clock::now();
        source.request_stop();
      });
    }
  });
  EXPECT_THROW(client.send(request, source.get_token()), Cancelled);
  // Taken before the join so that joining is not timed. stoppedAt is read only after the join,
  // which makes the other thread's write visible here.
  const auto endedAt = std::chrono::steady_clock::now();
  stopper.join();
  // Far below the 5 s idle and 10 s transfer limits, so neither of those can account for the quick
  // end.
  EXPECT_LT(endedAt - stoppedAt, 500ms);
}

TEST_F(HttpClientTest, StopBeforeSendingSendsNothing) {
  CurlHttpClient client(trusting());
  std::stop_source source;
  source.request_stop();
  // The server would answer this path at once, so a client that ignored a token stopped beforehand
  // would return normally and fail the test.
  EXPECT_THROW(client.send(getRequest(url("/redirect")), source.get_token()), Cancelled);
}

TEST_F(HttpClientTest, LargeBodyStreamsToTheSinkInChunks) {
  CurlHttpClient client(trusting());
  std::size_t received = 0;
  std::size_t chunks = 0;
  std::size_t largestChunk = 0;
  std::size_t firstMismatch = kLargeBodySize;
  const HttpResponse response =
      client.send(getRequest(
                      url("/large"),
                      [&](ByteView chunk) {
                        for (std::size_t i = 0; i < chunk.size(); ++i) {
                          // The byte is cast to char because patternByte returns char, whose
                          // values above 127 are negative on platforms where it is signed. Only
                          // the first mismatch is kept, as one lost byte would make nearly all
                          // later ones differ.
                          if (static_cast<char>(chunk[i]) != patternByte(received + i) &&
                              firstMismatch == kLargeBodySize) {
                            firstMismatch = received + i;
                          }
                        }
                        received += chunk.size();
                        largestChunk = std::max(largestChunk, chunk.size());
                        ++chunks;
                      },
                      kLargeBodySize),
                  {});
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(received, kLargeBodySize);
  EXPECT_EQ(firstMismatch, kLargeBodySize);
  EXPECT_GT(chunks, 8u);
  // Together with the chunk count this rules out a client that gathers the whole 8 MiB first and
  // hands it over in one call.
  EXPECT_LE(largestChunk, 1024u * 1024u);
}

TEST_F(HttpClientTest, SinkFailureReachesTheCallerUnchanged) {
  CurlHttpClient client(trusting());
  EXPECT_THROW(
      client.send(getRequest(
                      url("/large"), [](ByteView) { throw std::length_error("disk full"); },
                      kLargeBodySize),
                  {}),
      std::length_error);
}

// A reply the caller cannot use (a wrong range, say) must be refused before any of it is kept.
TEST_F(HttpClientTest, ASinksHeadCheckSeesTheReplyBeforeItsBodyAndCanRefuseIt) {
  CurlHttpClient client(trusting());
  HttpRequest request = getRequest(url("/large"), {}, kLargeBodySize);
  std::size_t sunk = 0;
  int checks = 0;
  // Starts at a value the check should never record, so the later comparison with 0 cannot pass by
  // default.
  std::size_t sunkAtCheck = 1;
  request.sink = [&](ByteView chunk) { sunk += chunk.size(); };
  request.sinkHeadCheck = [&](int status, const HttpHeaders& headers) {
    ++checks;
    sunkAtCheck = sunk;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(headers.find("Content-Length"), std::to_string(kLargeBodySize));
  };
  EXPECT_EQ(client.send(request, {}).status, 200);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(sunkAtCheck, 0u);
  EXPECT_EQ(sunk, kLargeBodySize);

  // The same request and sink are used again, so the count has to restart before the refusal is
  // tested.
  sunk = 0;
  request.sinkHeadCheck = [](int, const HttpHeaders&) { throw std::domain_error("not this"); };
  EXPECT_THROW(client.send(request, {}), std::domain_error);
  EXPECT_EQ(sunk, 0u) << "a refused reply reached the sink";

  // Only replies bound for the sink are checked: an error record is the caller's to read.
  request.url = url("/missing");
  // The head check that throws is still installed, so a normal return shows that it was not called
  // for the 404.
  EXPECT_EQ(client.send(request, {}).status, 404);
}

}  // namespace
}  // namespace tindrel::platform::http

namespace tindrel::platform::http {
namespace {

// For 200, 100001 and true this gives "/sized?status=200&bytes=100001&announce=1". The inner
// parentheses are needed because + binds tighter than ?:.
std::string sizedPath(int status, std::size_t bytes, bool announce) {
  return "/sized?status=" + std::to_string(status) + "&bytes=" + std::to_string(bytes) +
         "&announce=" + (announce ? "1" : "0");
}

// One reply and the two limits it meets: bodyLimit governs successful replies, errorLimit the 404
// and 500 rows. The rows mostly come in pairs, exactly at a limit and one byte past it, with the
// length announced or not, since an unannounced excess shows only while the body is being read.
struct LimitCase {
  const char* name;
  int status;
  std::size_t bytes;
  bool announce;
  bool sink;
  std::size_t bodyLimit;
  std::size_t errorLimit;
  bool refused;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class HttpClientBodyLimit : public HttpClientTest,
                            public ::testing::WithParamInterface<LimitCase> {};

TEST_P(HttpClientBodyLimit, ABodyPastItsLimitIsRefusedAndOneWithinItArrivesWhole) {
  const LimitCase& c = GetParam();
  CurlHttpClient client(trusting());
  std::size_t sunk = 0;
  HttpRequest request = getRequest(url(sizedPath(c.status, c.bytes, c.announce)));
  if (c.sink) request.sink = [&](ByteView chunk) { sunk += chunk.size(); };
  request.maxBodyBytes = c.bodyLimit;
  // Both limits are set in every row so that using the wrong one shows. ErrorBodyWithinItsLimit
  // sends 5,000 bytes with a bodyLimit of 10 and passes only if the error limit is applied.
  request.maxErrorBodyBytes = c.errorLimit;

  if (c.refused) {
    try {
      client.send(request, {});
      // Unlike FAIL(), this does not leave the function, so the check on the sink below still
      // runs.
      ADD_FAILURE() << "the reply was not refused";
    } catch (const ReplyTooLarge& refusal) {
      // Callers still classify the reply by its status.
      EXPECT_EQ(refusal.status(), c.status);
    }
    EXPECT_LE(sunk, c.bodyLimit) << "the sink saw more than the limit";
    return;
  }
  const HttpResponse response = client.send(request, {});
  EXPECT_EQ(response.status, c.status);
  // The body lands in one place or the other, and the sum covers both: 0 + 300,000 for
  // SinkAtTheLimit, 5,000 + 0 for ErrorBodyWithinItsLimit.
  EXPECT_EQ(response.body.size() + sunk, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientBodyLimit,
    ::testing::Values(
        LimitCase{"InMemoryAtTheLimit", 200, 100'000, true, false, 100'000, 10, false},
        LimitCase{"InMemoryUnannouncedAtTheLimit", 200, 100'000, false, false, 100'000, 10, false},
        LimitCase{"InMemoryAnnouncedPastTheLimit", 200, 100'001, true, false, 100'000, 10, true},
        LimitCase{"InMemoryUnannouncedPastTheLimit", 200, 100'001, false, false, 100'000, 10, true},
        LimitCase{"SinkAtTheLimit", 200, 300'000, false, true, 300'000, 10, false},
        LimitCase{"SinkAnnouncedPastTheLimit", 200, 300'001, true, true, 300'000, 10, true},
        LimitCase{"SinkUnannouncedPastTheLimit", 200, 300'001, false, true, 300'000, 10, true},
        // An error body is held to its own limit, whatever the success limit allows.
        LimitCase{"ErrorBodyWithinItsLimit", 404, 5'000, false, true, 10, 5'000, false},
        LimitCase{"ErrorBodyPastItsLimit", 404, 5'001, false, true, 1'000'000, 5'000, true},
        LimitCase{"ErrorBodyAnnouncedPastItsLimit", 500, 5'001, true, false, 1'000'000, 5'000,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A body without a length was once appended to memory without end.
TEST_F(HttpClientTest, AnEndlessReplyIsCutAtTheDefaultLimitNotReadToItsEnd) {
  CurlHttpClient client(trusting());
  // 1 GiB, sent without a Content-Length, so the client can find the excess only by counting what
  // it reads.
  constexpr std::size_t kFlood = std::size_t{1} << 30;
  EXPECT_THROW(client.send(getRequest(url(sizedPath(200, kFlood, false))), {}), ReplyTooLarge);
  // What the server got rid of is at most what the client read plus the sockets' buffers.
  EXPECT_LT(sizedSent_.load(), std::size_t{64} << 20);
}

// libcurl's connection cache was shared by concurrent calls, which it does not support.
TEST_F(HttpClientTest, ManyThreadsOnOneClientEachGetTheirOwnReplies) {
  CurlHttpClient client(trusting());
  constexpr int kThreads = 6;
  constexpr int kCalls = 20;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; everything else
    // is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        HttpRequest request;
        request.method = i % 2 == 0 ? Method::put : Method::post;
        request.url = url("/echo");
        // The text names its thread and call, and the padding grows from 0 to 4,985 bytes across
        // threads, so a reply delivered to the wrong caller differs in content and usually in
        // length.
        const std::string body = "thread " + std::to_string(t) + " call " + std::to_string(i) +
                                 std::string(t * 997, 'x');
        request.body = bytesOf(body);
        // An exception leaving a thread's function would terminate the whole test program, so
        // failures are counted and checked after the join.
        try {
          const HttpResponse response = client.send(request, {});
          if (response.status != 201 || textOf(response.body) != body) ++wrong;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);

  // Sequential calls on one thread still reuse their connection afterwards.
  const std::string first = textOf(client.send(getRequest(url("/port")), {}).body);
  EXPECT_EQ(textOf(client.send(getRequest(url("/port")), {}).body), first);
}

}  // namespace
}  // namespace tindrel::platform::http
