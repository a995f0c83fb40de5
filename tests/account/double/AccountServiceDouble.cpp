/*
 * A scripted account service answers HTTPS requests, so a test can take a client through linking,
 * allowance use and failures. Each registered route enters through serve, which records the
 * request, looks for a scripted fault and then, unless the fault has answered, runs the handler. A
 * linking code goes from start through approve or approvePending to a linked status, and reserve
 * and settle accept only the secret of such an approved link. Handlers and the test's own calls
 * share the links, reservations, allowance, faults and request log, which mutex_ guards once the
 * server runs.
 */
#include "account/double/AccountServiceDouble.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <utility>

#include "support/JsonReply.h"
#include "support/RandomIdentifiers.h"

namespace tindrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::size_t kUserCodeLength = 8;

void replyError(httplib::Response& response, int status, const std::string& code) {
  replyJson(response, status, {{"error", code}});
}

// The body as a JSON object, or nothing (a 400 is then written) when the request is not JSON.
std::optional<json> jsonBodyOf(const httplib::Request& request, httplib::Response& response) {
  // The comparison is exact, so a missing header and a value with parameters, such as
  // "application/json; charset=utf-8", are both answered with 415.
  if (request.get_header_value("Content-Type") != "application/json") {
    replyError(response, 415, "unsupported_media_type");
    return std::nullopt;
  }
  // With exceptions turned off, broken text yields a discarded value instead of throwing. Valid
  // JSON that is not an object, such as [] or 3, gets the same 400, so callers can look up keys
  // without checking the type.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    replyError(response, 400, "bad_request");
    return std::nullopt;
  }
  return body;
}

// A missing key and a value of another type both come back as nothing, so a handler can refuse
// both with one test.
std::optional<std::string> stringIn(const json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::int64_t millisecondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The environment the service answers for: the sandbox is asked for by the query.
std::string environmentOf(const httplib::Request& request) {
  return request.get_param_value("environment") == "Sandbox" ? "Sandbox" : "Production";
}

}  // namespace

AccountServiceDouble::AccountServiceDouble(const platform::Clock& clock,
                                           std::optional<std::filesystem::path> stateFolder)
    : clock_(clock), stateFolder_(std::move(stateFolder)) {
  // Read before the server starts, so no request meets a service that has not yet remembered.
  loadState();
  server_ = std::make_unique<HttpsTestServer>(
      [this](httplib::SSLServer& server) { installRoutes(server); });
}

// Held handlers are woken before the server goes; otherwise one could sit out its 30 s cap while
// the server shuts down.
AccountServiceDouble::~AccountServiceDouble() {
  release();
  server_.reset();
}

std::string AccountServiceDouble::origin() const { return server_->origin(); }

std::string AccountServiceDouble::deviceLinkBase() const { return origin() + kDeviceLinkPath; }

std::filesystem::path AccountServiceDouble::caFile() const { return server_->caFile(); }

platform::http::CurlHttpClientOptions AccountServiceDouble::clientOptions(
    std::chrono::milliseconds timeout) const {
  platform::http::CurlHttpClientOptions options;
  options.caFile = caFile();
  options.connectTimeout = timeout;
  options.idleTimeout = timeout;
  options.transferTimeout = timeout;
  return options;
}

std::shared_ptr<platform::http::HttpClient> AccountServiceDouble::client(
    std::chrono::milliseconds timeout) const {
  return std::make_shared<platform::http::CurlHttpClient>(clientOptions(timeout));
}

// The links are keyed by device secret, so the user code is found by a scan. Approving the same
// code again also returns true.
bool AccountServiceDouble::approve(const std::string& userCode) {
  std::lock_guard lock(mutex_);
  for (auto& [secret, link] : links_) {
    if (link.userCode != userCode) continue;
    link.approved = true;
    keepState();
    return true;
  }
  return false;
}

int AccountServiceDouble::approvePending() {
  std::lock_guard lock(mutex_);
  int approved = 0;
  for (auto& [secret, link] : links_) {
    if (link.approved) continue;
    link.approved = true;
    ++approved;
  }
  // One write covers the whole batch, and none happens when no link changed.
  if (approved > 0) keepState();
  return approved;
}

void AccountServiceDouble::setEntitlement(std::optional<Entitlement> entitlement) {
  std::lock_guard lock(mutex_);
  entitlement_ = std::move(entitlement);
}

AccountServiceDouble::Allowance AccountServiceDouble::Allowance::of(
    const Entitlement& entitlement) {
  // This starts from the free plan's defaults, so whatever differs on a paid plan has to be
  // overwritten here. For "5gb" both amounts become 5'000'000'000; for another plan they are
  // cleared, which reserve treats as unlimited and allowanceJson leaves out of the reply.
  Allowance allowance;
  allowance.plan = entitlement.plan;
  allowance.starterAvailable = false;
  if (entitlement.plan == "5gb") {
    allowance.remainingBytes = 5'000'000'000;
    allowance.limitBytes = 5'000'000'000;
  } else {
    allowance.remainingBytes.reset();
    allowance.limitBytes.reset();
  }
  return allowance;
}

void AccountServiceDouble::setAllowance(Allowance allowance) {
  std::lock_guard lock(mutex_);
  allowance_ = std::move(allowance);
}

void AccountServiceDouble::setCodeLifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mutex_);
  codeLifetime_ = lifetime;
}

void AccountServiceDouble::endLink(const std::string& deviceSecret) {
  std::lock_guard lock(mutex_);
  links_.erase(deviceSecret);
  keepState();
}

bool AccountServiceDouble::knowsLink(const std::string& deviceSecret) const {
  std::lock_guard lock(mutex_);
  return links_.contains(deviceSecret);
}

void AccountServiceDouble::addFault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void AccountServiceDouble::release() {
  {
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep. It stays set, so a hold fault taken after the release passes straight through.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  releasedChanged_.notify_all();
}

std::vector<AccountServiceDouble::Request> AccountServiceDouble::requests() const {
  // The caller gets a copy, which it can inspect while handlers go on appending to the log.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<AccountServiceDouble::Request> AccountServiceDouble::requestsTo(
    std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> matching;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
               [&](const Request& request) { return request.path == path; });
  return matching;
}

std::size_t AccountServiceDouble::count(std::string_view path) const {
  return requestsTo(path).size();
}

std::set<std::string> AccountServiceDouble::openReservations() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> open;
  for (const auto& [id, reservation] : reservations_)
    if (!reservation.closed) open.insert(id);
  return open;
}

void AccountServiceDouble::installRoutes(httplib::SSLServer& server) {
  const auto route = [this](Route handler) {
    // The member pointer is captured by value because the server keeps this lambda after
    // installRoutes has returned.
    return [this, handler](const httplib::Request& request, httplib::Response& response) {
      serve(request, response, handler);
    };
  };
  const std::string device = kDeviceLinkPath;
  const std::string allowance = kAllowancePath;
  server.Post(device + "start", route(&AccountServiceDouble::start));
  server.Post(device + "status", route(&AccountServiceDouble::status));
  server.Post(device + "unlink", route(&AccountServiceDouble::unlink));
  server.Post(allowance + "status", route(&AccountServiceDouble::allowanceStatus));
  server.Post(allowance + "reserve", route(&AccountServiceDouble::reserve));
  server.Post(allowance + "settle", route(&AccountServiceDouble::settle));
  // Both methods are registered because a client that follows a 302 after a POST may switch to GET
  // or repeat the POST; either way the visit appears in the request log.
  server.Get(kElsewherePath, route(&AccountServiceDouble::elsewhere));
  server.Post(kElsewherePath, route(&AccountServiceDouble::elsewhere));
}

void AccountServiceDouble::serve(const httplib::Request& request, httplib::Response& response,
                                 Route route) {
  Request seen{request.path, {}, {}, request.body, clock_.now()};
  for (const auto& [name, value] : request.params) seen.query.emplace(name, value);
  for (const auto& [name, value] : request.headers) {
    // Header names are case-insensitive in HTTP, so one spelling lets a test find a field however
    // the client wrote it. Repeated fields stay separate entries.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // httplib adds these itself on the server side; they did not come from the client.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
        lower == "local_port")
      continue;
    seen.headers.emplace(lower, value);
  }
  {
    // The request is logged before a fault is applied, so count and requestsTo include requests
    // that are then refused, redirected, flooded or held.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
  }

  // takeFault locks mutex_ itself, and std::mutex is not recursive, so the block above has to end
  // first.
  const std::optional<Fault> fault = takeFault(request.path);
  if (fault && fault->kind == FaultKind::reply) {
    response.status = fault->status;
    response.set_content(fault->body, "application/json");
    return;
  }
  if (fault && fault->kind == FaultKind::redirect) {
    response.status = 302;
    response.set_header("Location", origin() + kElsewherePath);
    return;
  }
  if (fault && fault->kind == FaultKind::flood) {
    response.status = fault->status;
    // The pattern is appended whole until the chunk reaches 64 KiB, so the next chunk continues
    // the repetition without a break. "abc" is repeated 21846 times, which gives 65538 bytes.
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += fault->body.empty() ? "x" : fault->body;
    const std::string head = fault->floodPrefix + chunk;
    // The provider runs after serve has returned, so it holds copies of the texts and the total
    // instead of references to locals.
    const auto provide = [this, head, chunk, total = fault->floodBytes](std::size_t offset,
                                                                        httplib::DataSink& sink) {
      if (offset >= total) {
        sink.done();
        return true;
      }
      const std::string& next = offset == 0 ? head : chunk;
      // The last piece is cut to fit the total. With a 2-byte prefix, the pattern "x" and 100000
      // bytes, the first write has 65538 bytes and the second 34462.
      const std::size_t length = std::min(next.size(), total - offset);
      // A failed write ends the flood, and its bytes are left out of the count.
      if (!sink.write(next.data(), length)) return false;
      floodSent_ += length;
      return true;
    };
    if (fault->announceLength) {
      response.set_content_provider(
          fault->floodBytes, "application/json",
          [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return provide(offset, sink);
          });
    } else {
      response.set_chunked_content_provider("application/json", provide);
    }
    return;
  }
  if (fault && fault->kind == FaultKind::hold) waitForRelease();
  (this->*route)(request, response);
}

std::optional<AccountServiceDouble::Fault> AccountServiceDouble::takeFault(
    const std::string& path) {
  std::lock_guard lock(mutex_);
  // Faults are tried in the order they were added and the first match wins, so two single-use
  // faults for one path apply to two successive requests.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!std::regex_match(path, std::regex(it->path))) continue;
    // The copy is made before the erase, which would invalidate the element. A positive count
    // drops with each match and the entry leaves at zero; a negative count is not lowered, so that
    // entry stays.
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void AccountServiceDouble::waitForRelease() {
  // The wait gives the mutex back while it sleeps, so other requests can proceed and release can
  // set the flag.
  std::unique_lock lock(mutex_);
  // The cap only keeps a forgotten release from hanging the test run.
  releasedChanged_.wait_for(lock, 30s, [this] { return released_; });
}

void AccountServiceDouble::start(const httplib::Request& request, httplib::Response& response) {
  const auto body = jsonBodyOf(request, response);
  if (!body) return;
  // An empty optional compares unequal to "macos", so a missing platform is refused like a wrong
  // one. The name only has to be a string; it is not kept.
  if (!stringIn(*body, "name") || stringIn(*body, "platform") != "macos")
    return replyError(response, 400, "bad_request");
  std::lock_guard lock(mutex_);
  const std::string code = randomUserCode(kUserCodeLength);
  const std::string secret = randomKeyText();
  // The secret is the key because the later calls present it; the user code serves only for the
  // approval.
  links_[secret] = DeviceLink{code, false};
  keepState();
  replyJson(response, 200,
            {{"userCode", code},
             {"deviceSecret", secret},
             {"expiresAtMs", millisecondsOf(clock_.now() + codeLifetime_)}});
}

void AccountServiceDouble::status(const httplib::Request& request, httplib::Response& response) {
  const auto body = jsonBodyOf(request, response);
  if (!body) return;
  const auto secret = stringIn(*body, "deviceSecret");
  std::lock_guard lock(mutex_);
  // The end iterator stands for a missing secret as well as an unknown one, so a single check
  // answers both with 404.
  const auto link = secret ? links_.find(*secret) : links_.end();
  if (link == links_.end()) return replyError(response, 404, "device_link_unavailable");
  json reply = {{"state", link->second.approved ? "linked" : "pending"},
                {"environment", environmentOf(request)}};
  // A pending device is not told of an entitlement even when the test has set one.
  if (link->second.approved && entitlement_) {
    reply["entitlement"] = {{"plan", entitlement_->plan},
                            {"productId", entitlement_->productId},
                            {"expiresAtMs", entitlement_->expiresAtMs}};
  }
  replyJson(response, 200, reply);
}

void AccountServiceDouble::unlink(const httplib::Request& request, httplib::Response& response) {
  const auto body = jsonBodyOf(request, response);
  if (!body) return;
  const auto secret = stringIn(*body, "deviceSecret");
  std::lock_guard lock(mutex_);
  // erase returns how many entries it removed, so a second unlink with the same secret gets 404.
  if (!secret || links_.erase(*secret) == 0)
    return replyError(response, 404, "device_link_unavailable");
  keepState();
  // An empty body: the client must not need one.
  response.status = 200;
}

std::string AccountServiceDouble::allowanceJson() const {
  json allowance = {{"plan", allowance_.plan},
                    {"starterAvailable", allowance_.starterAvailable},
                    {"rewardCredits", allowance_.rewardCredits}};
  // Empty optionals are left out of the reply rather than sent as null.
  if (allowance_.remainingBytes) allowance["remainingBytes"] = *allowance_.remainingBytes;
  if (allowance_.limitBytes) allowance["limitBytes"] = *allowance_.limitBytes;
  if (allowance_.remainingTransfers)
    allowance["remainingTransfers"] = *allowance_.remainingTransfers;
  if (allowance_.resetsAt) allowance["resetsAt"] = *allowance_.resetsAt;
  return json{{"allowance", allowance}}.dump();
}

// The caller must already hold mutex_, because links_ is read here without locking. A pending link
// gets the same 401 as an unknown secret, whereas status reports it as pending.
std::optional<std::string> AccountServiceDouble::linkedSecret(const httplib::Request& request,
                                                              httplib::Response& response) {
  const auto body = jsonBodyOf(request, response);
  if (!body) return std::nullopt;
  const auto secret = stringIn(*body, "deviceSecret");
  const auto link = secret ? links_.find(*secret) : links_.end();
  if (link == links_.end() || !link->second.approved) {
    replyError(response, 401, "device_link_required");
    return std::nullopt;
  }
  return secret;
}

void AccountServiceDouble::allowanceStatus(const httplib::Request& request,
                                           httplib::Response& response) {
  const auto body = jsonBodyOf(request, response);
  if (!body) return;
  // The lock is needed from here on: linkedSecret reads the links and allowanceJson the allowance.
  std::lock_guard lock(mutex_);
  // Without a secret the service still answers, so the client can tell that it offers the
  // allowance; with one it must belong to a linked device.
  if (body->contains("deviceSecret") && !linkedSecret(request, response)) return;
  response.status = 200;
  response.set_content(allowanceJson(), "application/json");
}

void AccountServiceDouble::reserve(const httplib::Request& request, httplib::Response& response) {
  // One lock spans the check and the deduction, so two simultaneous reservations cannot both spend
  // the same bytes.
  std::lock_guard lock(mutex_);
  if (!linkedSecret(request, response)) return;
  // linkedSecret has already parsed this body as an object, so the throwing form of parse does not
  // fail here.
  const json body = json::parse(request.body);
  const auto id = stringIn(body, "transferId");
  const auto bytes = body.find("bytes");
  // "completed" belongs to settle, which in turn refuses "bytes", so a client that mixes up the
  // two calls gets a 400.
  if (!id || bytes == body.end() || !bytes->is_number_integer() || bytes->get<std::int64_t>() < 1 ||
      body.contains("completed"))
    return replyError(response, 400, "bad_request");
  // Settled reservations stay in the map, so an id cannot be used again even after it is closed.
  // Checking before the deduction means a repeated request costs no bytes.
  if (reservations_.contains(*id)) return replyError(response, 409, "reservation_conflict");
  const auto amount = bytes->get<std::int64_t>();
  // With 5'000'000'000 left, reserving 2'000'000'000 leaves 3'000'000'000. An amount equal to the
  // remainder is accepted and leaves 0.
  if (allowance_.remainingBytes && amount > *allowance_.remainingBytes)
    return replyError(response, 409, "allowance_exceeded");
  if (allowance_.remainingBytes) *allowance_.remainingBytes -= amount;
  reservations_[*id] = Reservation{amount, false};
  keepState();
  response.status = 200;
  response.set_content(allowanceJson(), "application/json");
}

void AccountServiceDouble::settle(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  if (!linkedSecret(request, response)) return;
  const json body = json::parse(request.body);
  const auto id = stringIn(body, "transferId");
  const auto completed = body.find("completed");
  if (!id || completed == body.end() || !completed->is_boolean() || body.contains("bytes"))
    return replyError(response, 400, "bad_request");
  const auto reservation = reservations_.find(*id);
  if (reservation == reservations_.end()) return replyError(response, 404, "reservation_not_found");
  if (reservation->second.closed) return replyError(response, 409, "reservation_closed");
  // Once closed, a second settle stops at the 409 above, so bytes cannot be returned twice. In the
  // example from reserve, completed false brings 3'000'000'000 back to 5'000'000'000, while true
  // leaves it as it is.
  reservation->second.closed = true;
  // This can run ahead of the refund because the allowance is not part of the kept state.
  keepState();
  // An incomplete transfer gives its bytes back.
  if (!completed->get<bool>() && allowance_.remainingBytes)
    *allowance_.remainingBytes += reservation->second.bytes;
  response.status = 200;
  response.set_content(allowanceJson(), "application/json");
}

void AccountServiceDouble::elsewhere(const httplib::Request&, httplib::Response& response) {
  replyJson(response, 200, json::object());
}

}  // namespace tindrel::testing
