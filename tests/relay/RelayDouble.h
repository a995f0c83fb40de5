#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/CurlHttpClient.h"
#include "support/HttpsTestServer.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace tindrel::testing {

// The relay as the client expects it, over HTTPS on 127.0.0.1 with a certificate made at start:
// installations, sessions, join, file announcements, part uploads at offsets, the inbox and
// ranged downloads, each checked for its bearer key. Faults are scripted per method and path.
// Ids and keys are random, as a deployed relay's are. Given a state folder, it keeps its
// installations, sessions and files there and reads them back when it starts again.
class RelayDouble {
 public:
  enum class FaultKind {
    // Answers with `status`, `body`, `contentType` and, when set, a Location header.
    reply,
    // Waits until release() (or five seconds), then serves the request normally.
    hold,
    // Promises `body` in full but sends half of it and closes the connection.
    dropMidBody,
    // A download whose Content-Range names the range one byte later.
    wrongContentRange,
    // A download one byte shorter than the range, under the right Content-Range.
    shortRange,
    // A download answered with the whole file under `status`, with a Content-Range naming the
    // whole file when that is 206, chunked: a quarter of it at once, the rest after release().
    wholeFileHeld,
    // A download whose reply, right in every header, has the bits of `flipMask` flipped in its
    // byte `flipAt` (counted from the reply's first byte).
    flipByte,
  };

  struct Fault {
    std::string method;
    // ECMAScript regular expression matched against the whole path, without the query.
    std::string path;
    FaultKind kind = FaultKind::reply;
    int status = 500;
    std::string body;
    std::string contentType = "application/json";
    std::optional<std::string> location;
    // How many matching requests it applies to; negative for all of them.
    int times = 1;
    // When set, only requests with exactly this Range header match.
    std::optional<std::string> range = std::nullopt;
    // A Content-Range header for `reply` and `dropMidBody`.
    std::optional<std::string> contentRange = std::nullopt;
    std::size_t flipAt = 0;
    std::uint8_t flipMask = 0x01;
  };

  // An answer to the next matching request of `bytes` bytes, `pattern` repeated, under a
  // Content-Length when `announceLength` is set and chunked otherwise. It stops when the client
  // stops reading; floodBytesSent() tells how far it got.
  struct Flood {
    std::string method;
    // As Fault::path.
    std::string path;
    int status = 200;
    std::string pattern = "x";
    std::size_t bytes = 0;
    bool announceLength = false;
    std::optional<std::string> contentRange;
  };

  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    // Only the headers the protocol uses; an absent header has no entry.
    std::map<std::string, std::string> headers;
    std::string body;
  };

  // Where a redirect fault may point; serving it counts as following the redirect.
  static constexpr char kElsewherePath[] = "/elsewhere";
  // One stored body, PUT and GET whole, so that a bare HTTPS client can be measured against the
  // same server as the relay protocol.
  static constexpr char kBlobPath[] = "/blob";

  // Without a state folder it forgets everything when it goes away.
  explicit RelayDouble(std::optional<std::filesystem::path> stateFolder = std::nullopt);
  ~RelayDouble();
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  std::filesystem::path caFile() const;
  // Options for an HTTP client that trusts this double, with limits short enough for tests.
  platform::http::CurlHttpClientOptions clientOptions() const;

  void addFault(Fault fault);
  // Taken before any fault.
  void addFlood(Flood flood);
  // Long runs (benchmarks) would otherwise keep every uploaded byte twice.
  void setRecordingBodies(bool recording);
  // Lets held requests continue, and every later one too until rearmHolds().
  void release();
  void rearmHolds();

  std::vector<Request> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // Waits until `count` requests whose path whole-matches `pathPattern` have arrived; false when
  // `bound` passed first.
  bool waitForRequests(std::string_view method, const std::string& pathPattern,
                       std::size_t count = 1,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // The bytes flood faults have handed to their connections so far.
  std::size_t floodBytesSent() const { return floodSent_.load(); }
  // The bytes the relay holds for a file, empty when there is no such file.
  std::string heldBytes(const std::string& fileId) const;

 private:
  struct StoredFile {
    std::string id;
    std::string name;
    std::int64_t size = 0;
    std::string bytes;
  };
  struct Session {
    std::string receiverKey;
    std::string joinCode;
    std::set<std::string> accessKeys;
    std::vector<StoredFile> files;
  };
  using Route = void (RelayDouble::*)(const httplib::Request&, httplib::Response&, FaultKind);

  void installRoutes(httplib::SSLServer& server);
  void serve(const httplib::Request& request, httplib::Response& response, Route route);
  std::optional<Fault> takeFault(const httplib::Request& request);
  void serveWholeFileHeld(const Fault& fault, const httplib::Request& request,
                          httplib::Response& response);
  std::optional<Flood> takeFlood(const std::string& method, const std::string& path);
  void serveFlood(const Flood& flood, const httplib::Request& request, httplib::Response& response);
  bool waitForRelease(std::chrono::milliseconds bound = std::chrono::seconds(5));

  void registerInstallation(const httplib::Request&, httplib::Response&, FaultKind);
  void createSession(const httplib::Request&, httplib::Response&, FaultKind);
  void joinSession(const httplib::Request&, httplib::Response&, FaultKind);
  void announceFile(const httplib::Request&, httplib::Response&, FaultKind);
  void uploadPart(const httplib::Request&, httplib::Response&, FaultKind);
  void listSession(const httplib::Request&, httplib::Response&, FaultKind);
  void download(const httplib::Request&, httplib::Response&, FaultKind);
  void elsewhere(const httplib::Request&, httplib::Response&, FaultKind);
  void putBlob(const httplib::Request&, httplib::Response&, FaultKind);
  void getBlob(const httplib::Request&, httplib::Response&, FaultKind);

  // Lookups for handlers that hold mutex_; each answers the error itself and returns nullptr.
  Session* sessionFor(const httplib::Request& request, httplib::Response& response);
  // The session, when the request's bearer key is one that joined it.
  Session* joinedSessionFor(const httplib::Request& request, httplib::Response& response);
  StoredFile* fileFor(Session& session, const httplib::Request& request,
                      httplib::Response& response);

  // The state folder's side (RelayDoubleState.cpp); each does nothing without one. The last two
  // are called with mutex_ held, before the reply that reports the change.
  void loadState();
  void keepState() const;
  void keepContent(const StoredFile& file, std::int64_t offset, std::string_view bytes) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable requestsChanged_;
  std::condition_variable releasedChanged_;
  bool released_ = false;
  std::vector<Fault> faults_;
  std::vector<Flood> floods_;
  bool recordingBodies_ = true;
  std::shared_ptr<const std::string> blob_ = std::make_shared<const std::string>();
  std::vector<Request> requests_;
  std::set<std::string> installations_;
  std::map<std::string, Session> sessions_;
  const std::optional<std::filesystem::path> stateFolder_;
  std::atomic<std::size_t> floodSent_{0};
  // Last, so it stops before the state its handlers use goes away.
  std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace tindrel::testing
