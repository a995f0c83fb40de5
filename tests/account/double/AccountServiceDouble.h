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

#include "platform/Clock.h"
#include "platform/http/CurlHttpClient.h"
#include "support/HttpsTestServer.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace tindrel::testing {

// The account service as the client expects it, over HTTPS on 127.0.0.1 with a certificate made
// at start: device links (start, status, unlink) under /api/tindrel/device/ and the allowance
// (status, reserve, settle) under /api/tindrel/allowance/. Linking codes are approved by the
// test; faults are scripted per path. Codes and device secrets are random, as the service's are.
// Given a state folder, it keeps its device links and reservations there and reads them back
// when it starts again; the plan and the allowance are the test's to set on every start.
class AccountServiceDouble {
 public:
  enum class FaultKind {
    // Answers with `status` and `body` (JSON content type).
    reply,
    // Answers 302 with a Location on this double's kElsewherePath; serving that counts as
    // following the redirect.
    redirect,
    // Sends nothing until release(); the test's client gives up first on its own time-out.
    hold,
    // Answers with `status` and `floodBytes` bytes: `floodPrefix`, then `body` repeated, under a
    // Content-Length
    // when `announceLength` is set and chunked otherwise. It stops when the client stops
    // reading; floodBytesSent() tells how far it got.
    flood,
  };

  struct Fault {
    // ECMAScript regular expression matched against the whole path, without the query.
    std::string path;
    FaultKind kind = FaultKind::reply;
    int status = 500;
    std::string body;
    // How many matching requests it applies to; negative for all of them.
    int times = 1;
    std::size_t floodBytes = 0;
    bool announceLength = false;
    std::string floodPrefix = {};

    static Fault reply(std::string path, int status, std::string body = {}, int times = 1) {
      return Fault{std::move(path), FaultKind::reply, status, std::move(body), times};
    }
    static Fault redirect(std::string path) {
      return Fault{std::move(path), FaultKind::redirect, 302, {}, 1};
    }
    static Fault hold(std::string path) {
      return Fault{std::move(path), FaultKind::hold, 0, {}, 1};
    }
    static Fault flood(std::string path, int status, std::string prefix, std::string pattern,
                       std::size_t bytes, bool announceLength) {
      return Fault{std::move(path), FaultKind::flood, status,           std::move(pattern), 1,
                   bytes,           announceLength,   std::move(prefix)};
    }
  };

  struct Request {
    std::string path;
    std::multimap<std::string, std::string> query;
    // Every header field the client sent, names lower-cased.
    std::multimap<std::string, std::string> headers;
    std::string body;
    // On the clock the double was given.
    std::chrono::system_clock::time_point arrival;
  };

  struct Entitlement {
    std::string plan = "5gb";
    std::string productId = "com.harrowmead.tindrel.5gb.monthly";
    std::int64_t expiresAtMs = 0;
  };

  struct Allowance {
    std::string plan = "free";
    std::optional<std::int64_t> remainingBytes = 1'000'000'000;
    std::optional<std::int64_t> limitBytes = 1'000'000'000;
    std::optional<std::int64_t> remainingTransfers;
    std::optional<std::string> resetsAt;
    bool starterAvailable = true;
    std::int64_t rewardCredits = 0;

    // What the service reports for an account on `entitlement`'s plan with the whole day's
    // amount left, so the plan the account card names and the allowance card's agree.
    static Allowance of(const Entitlement& entitlement);
  };

  static constexpr char kDeviceLinkPath[] = "/api/tindrel/device/";
  static constexpr char kAllowancePath[] = "/api/tindrel/allowance/";
  static constexpr char kElsewherePath[] = "/elsewhere";

  // `clock` dates the codes' expiry and the requests' arrival; it must outlive the double.
  // Without a state folder it forgets everything when it goes away.
  explicit AccountServiceDouble(const platform::Clock& clock,
                                std::optional<std::filesystem::path> stateFolder = std::nullopt);
  ~AccountServiceDouble();
  AccountServiceDouble(const AccountServiceDouble&) = delete;
  AccountServiceDouble& operator=(const AccountServiceDouble&) = delete;

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // The device-link base: origin() + kDeviceLinkPath.
  std::string deviceLinkBase() const;
  std::filesystem::path caFile() const;
  // Options for an HTTP client that trusts this double; `timeout` bounds every stage.
  platform::http::CurlHttpClientOptions clientOptions(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::shared_ptr<platform::http::HttpClient> client(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The user approves the code in the phone app; false when no such code was issued.
  bool approve(const std::string& userCode);
  // Approves every code handed out and not yet approved; returns how many.
  int approvePending();
  // The account's plan from now on; none: no paid plan.
  void setEntitlement(std::optional<Entitlement> entitlement);
  void setAllowance(Allowance allowance);
  // How long new codes stay valid (ten minutes unless set).
  void setCodeLifetime(std::chrono::milliseconds lifetime);
  // The service forgets the link of this secret, as when it was ended elsewhere.
  void endLink(const std::string& deviceSecret);
  bool knowsLink(const std::string& deviceSecret) const;

  void addFault(Fault fault);
  // Lets held requests go on (they are then answered normally).
  void release();

  std::vector<Request> requests() const;
  // Requests to that path (without query).
  std::vector<Request> requestsTo(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  // The bytes flood faults have handed to their connections so far.
  std::size_t floodBytesSent() const { return floodSent_.load(); }
  // Reservation ids the service holds open.
  std::set<std::string> openReservations() const;

 private:
  struct DeviceLink {
    std::string userCode;
    bool approved = false;
  };
  struct Reservation {
    std::int64_t bytes = 0;
    bool closed = false;
  };
  using Route = void (AccountServiceDouble::*)(const httplib::Request&, httplib::Response&);

  void installRoutes(httplib::SSLServer& server);
  void serve(const httplib::Request& request, httplib::Response& response, Route route);
  std::optional<Fault> takeFault(const std::string& path);
  void waitForRelease();

  void start(const httplib::Request&, httplib::Response&);
  void status(const httplib::Request&, httplib::Response&);
  void unlink(const httplib::Request&, httplib::Response&);
  void allowanceStatus(const httplib::Request&, httplib::Response&);
  void reserve(const httplib::Request&, httplib::Response&);
  void settle(const httplib::Request&, httplib::Response&);
  void elsewhere(const httplib::Request&, httplib::Response&);
  std::string allowanceJson() const;
  // The secret of a linked device named in the body, or nothing (the reply is then written).
  std::optional<std::string> linkedSecret(const httplib::Request&, httplib::Response&);

  // The state folder's side (AccountServiceDoubleState.cpp); each does nothing without one.
  // keepState() is called with mutex_ held, before the reply that reports the change.
  void loadState();
  void keepState() const;

  const platform::Clock& clock_;

  mutable std::mutex mutex_;
  std::condition_variable releasedChanged_;
  bool released_ = false;
  std::vector<Fault> faults_;
  std::vector<Request> requests_;
  std::map<std::string, DeviceLink> links_;
  std::optional<Entitlement> entitlement_;
  Allowance allowance_;
  std::map<std::string, Reservation> reservations_;
  std::chrono::milliseconds codeLifetime_{std::chrono::minutes(10)};
  const std::optional<std::filesystem::path> stateFolder_;
  std::atomic<std::size_t> floodSent_{0};
  // Last, so it stops before the state its handlers use goes away.
  std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace tindrel::testing
