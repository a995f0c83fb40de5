/*
 * Runs a small relay on an in-process HTTPS server and lets tests script its misbehaviour. Each
 * routed request goes through serve(), which records it, then looks for a flood, then for a fault,
 * and otherwise runs the route's handler. Handlers lock mutex_ themselves, so serve() must call
 * them without holding it, and waits for a release also happen outside any handler's lock.
 * Handlers that change installations, sessions or files hand the change to the state-keeping calls
 * before they fill in the reply.
 */
#include "relay/RelayDouble.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <chrono>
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

// One capture group, used for both ids: in a file route matches[1] is the session and matches[2]
// the file.
constexpr char kRoom[] = "([A-Za-z0-9_-]+)";
constexpr std::size_t kRoomLength = 24;
constexpr std::size_t kFileIdLength = 32;

void replyError(httplib::Response& response, int status, const std::string& text) {
  replyJson(response, status, {{"error", text}});
}

std::optional<std::string> bearerOf(const httplib::Request& request) {
  const std::string value = request.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (!value.starts_with(kPrefix)) return std::nullopt;
  return value.substr(kPrefix.size());
}

std::optional<json> jsonBodyOf(const httplib::Request& request) {
  // The comparison is exact, so a type with a charset parameter is refused as well.
  if (request.get_header_value("Content-Type") != "application/json") return std::nullopt;
  // With exceptions off, a parse failure yields a discarded value. Non-objects are refused too,
  // because the callers use value(), which throws on anything but an object.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

bool parseNumber(std::string_view text, std::int64_t& number) {
  // Eighteen digits stay below the int64 limit of about 9.2e18, so the loop cannot overflow. Signs
  // and spaces fail the digit check. On failure the output may hold a partial value: "12x" leaves
  // 12.
  if (text.empty() || text.size() > 18) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

}  // namespace

RelayDouble::RelayDouble(std::optional<std::filesystem::path> stateFolder)
    : stateFolder_(std::move(stateFolder)) {
  // Read before the server starts, so no request meets a relay that has not yet remembered.
  loadState();
  server_ = std::make_unique<HttpsTestServer>(
      [this](httplib::SSLServer& server) { installRoutes(server); });
}

RelayDouble::~RelayDouble() {
  // Wakes handlers blocked in waitForRelease() before the server goes, so that they need not sit
  // out their time limit.
  release();
  server_.reset();
}

std::string RelayDouble::origin() const { return server_->origin(); }

std::filesystem::path RelayDouble::caFile() const { return server_->caFile(); }

// The idle limit of 5 seconds must stay below the 20 seconds that serveWholeFileHeld() waits, or a
// client waiting for the rest of the body would no longer time out first.
platform::http::CurlHttpClientOptions RelayDouble::clientOptions() const {
  platform::http::CurlHttpClientOptions options;
  options.caFile = caFile();
  options.connectTimeout = std::chrono::seconds(5);
  options.idleTimeout = std::chrono::seconds(5);
  options.transferTimeout = std::chrono::seconds(10);
  return options;
}

void RelayDouble::addFault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void RelayDouble::setRecordingBodies(bool recording) {
  std::lock_guard lock(mutex_);
  recordingBodies_ = recording;
}

void RelayDouble::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  releasedChanged_.notify_all();
}

std::vector<RelayDouble::Request> RelayDouble::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, because server threads go on appending to the log.
  return requests_;
}

// Compares the path literally, while waitForRequests() takes a pattern.
std::size_t RelayDouble::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      requests_.begin(), requests_.end(),
      [&](const Request& request) { return request.method == method && request.path == path; }));
}

bool RelayDouble::waitForRequests(std::string_view method, const std::string& pathPattern,
                                  std::size_t count, std::chrono::milliseconds bound) const {
  const std::regex pattern(pathPattern);
  std::unique_lock lock(mutex_);
  // The condition counts over the whole log each time it is checked, so requests that arrived
  // before the call count too.
  return requestsChanged_.wait_for(lock, bound, [&] {
    return static_cast<std::size_t>(
               std::count_if(requests_.begin(), requests_.end(), [&](const Request& request) {
                 return request.method == method && std::regex_match(request.path, pattern);
               })) >= count;
  });
}

// Locks mutex_, which is not recursive, so handlers that already hold it must not call this.
std::string RelayDouble::heldBytes(const std::string& fileId) const {
  std::lock_guard lock(mutex_);
  for (const auto& [room, session] : sessions_)
    for (const StoredFile& file : session.files)
      if (file.id == fileId) return file.bytes;
  return {};
}

void RelayDouble::installRoutes(httplib::SSLServer& server) {
  // Wraps a handler so that the server calls serve() first; a route registered without it would
  // escape recording, floods and faults.
  const auto route = [this](Route handler) {
    return [this, handler](const httplib::Request& request, httplib::Response& response) {
      serve(request, response, handler);
    };
  };
  const std::string session = std::string("/api/sessions/") + kRoom;
  const std::string file = session + "/files/" + kRoom;
  server.Post("/api/installations", route(&RelayDouble::registerInstallation));
  server.Post("/api/sessions", route(&RelayDouble::createSession));
  server.Post(session + "/join", route(&RelayDouble::joinSession));
  server.Post(session + "/files", route(&RelayDouble::announceFile));
  server.Put(file + "/content", route(&RelayDouble::uploadPart));
  server.Get(session, route(&RelayDouble::listSession));
  server.Get(file + "/content", route(&RelayDouble::download));
  // Registered for three methods, so that a client following a redirect is served and recorded
  // whether it keeps its method or changes to GET.
  server.Get(kElsewherePath, route(&RelayDouble::elsewhere));
  server.Post(kElsewherePath, route(&RelayDouble::elsewhere));
  server.Put(kElsewherePath, route(&RelayDouble::elsewhere));
  server.Put(kBlobPath, route(&RelayDouble::putBlob));
  server.Get(kBlobPath, route(&RelayDouble::getBlob));
}

void RelayDouble::serve(const httplib::Request& request, httplib::Response& response, Route route) {
  Request seen{request.method, request.path, {}, {}, {}};
  // A parameter given more than once keeps only its last value.
  for (const auto& [name, value] : request.params) seen.query[name] = value;
  for (const char* name : {"Authorization", "Content-Type", "Range"})
    if (request.has_header(name)) seen.headers[name] = request.get_header_value(name);
  {
    std::lock_guard lock(mutex_);
    if (recordingBodies_) seen.body = request.body;
    // Recorded before anything can block, so waitForRequests() sees a request that a hold fault is
    // still keeping back.
    requests_.push_back(std::move(seen));
  }
  requestsChanged_.notify_all();

  // A flood answers the request by itself, so a fault that would also match is not used up.
  if (const std::optional<Flood> flood = takeFlood(request.method, request.path))
    return serveFlood(*flood, request, response);
  const std::optional<Fault> fault = takeFault(request);
  // Without a fault the handlers get FaultKind::reply, which they treat as ordinary service.
  FaultKind kind = fault ? fault->kind : FaultKind::reply;
  // A scripted reply goes out as scripted: httplib would otherwise cut it to the asked Range.
  if (fault) const_cast<httplib::Request&>(request).ranges.clear();
  if (fault && fault->kind == FaultKind::reply) {
    response.status = fault->status;
    if (fault->location) response.set_header("Location", *fault->location);
    if (fault->contentRange) response.set_header("Content-Range", *fault->contentRange);
    response.set_content(fault->body, fault->contentType);
    return;
  }
  if (fault && fault->kind == FaultKind::dropMidBody) {
    // The provider runs after serve() has returned and its local fault is gone, so the body needs
    // shared ownership.
    auto body = std::make_shared<std::string>(fault->body);
    response.status = fault->status;
    if (fault->contentRange) response.set_header("Content-Range", *fault->contentRange);
    response.set_content_provider(body->size(), fault->contentType,
                                  [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // Returning false makes the server close the connection short
                                    // of the promised length.
                                    if (offset == 0) sink.write(body->data(), body->size() / 2);
                                    return false;
                                  });
    return;
  }
  if (fault && fault->kind == FaultKind::wholeFileHeld)
    return serveWholeFileHeld(*fault, request, response);
  if (fault && fault->kind == FaultKind::hold) {
    // Called without mutex_, so other requests proceed meanwhile. The result is ignored: after a
    // release or a time-out the request is served alike.
    waitForRelease();
    kind = FaultKind::reply;
  }
  (this->*route)(request, response, kind);
  // Works on response.body, which set_content() fills; replies from a content provider leave it
  // empty and fail the size check. The position counts within the reply, so for a range starting
  // at 100 a flipAt of 5 alters byte 105 of the file.
  if (fault && fault->kind == FaultKind::flipByte && fault->flipAt < response.body.size())
    response.body[fault->flipAt] =
        static_cast<char>(response.body[fault->flipAt] ^ fault->flipMask);
}

void RelayDouble::serveWholeFileHeld(const Fault& fault, const httplib::Request& request,
                                     httplib::Response& response) {
  // As in download(): httplib would otherwise cut the reply to the asked range.
  const_cast<httplib::Request&>(request).ranges.clear();
  // Takes the place of the download handler, so neither the session nor the bearer key is checked.
  // It needs a route whose second capture is the file id. For an 8-byte file under status 206 the
  // header becomes "bytes 0-7/8".
  auto bytes = std::make_shared<const std::string>(heldBytes(request.matches[2]));
  response.status = fault.status;
  if (fault.status == 206)
    response.set_header("Content-Range", "bytes 0-" + std::to_string(bytes->size() - 1) + "/" +
                                             std::to_string(bytes->size()));
  // Chunked, so that no announced length gives the reply away before its body.
  response.set_chunked_content_provider(
      "application/octet-stream", [this, bytes](std::size_t offset, httplib::DataSink& sink) {
        // httplib calls the provider again with the offset reached so far. For 1000 bytes the
        // first call sends 250, the second waits and sends 750, and the third, at offset 1000,
        // ends the body.
        if (offset == 0) return sink.write(bytes->data(), bytes->size() / 4);
        if (offset < bytes->size()) {
          // Longer than a client's idle time-out: a client that waits for the rest fails by it.
          waitForRelease(std::chrono::seconds(20));
          return sink.write(bytes->data() + offset, bytes->size() - offset);
        }
        sink.done();
        return true;
      });
}

// Picks the first match in the order the faults were added, so a broad pattern added early hides a
// narrower one added later.
std::optional<RelayDouble::Fault> RelayDouble::takeFault(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->method != request.method || !std::regex_match(request.path, std::regex(it->path)))
      continue;
    if (it->range && request.get_header_value("Range") != *it->range) continue;
    Fault fault = *it;
    // A positive count drops with each match and the fault goes when it reaches zero, so times = 3
    // serves three requests. Other counts are never reduced. The copy above is needed because
    // erase() destroys the element.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void RelayDouble::addFlood(Flood flood) {
  std::lock_guard lock(mutex_);
  floods_.push_back(std::move(flood));
}

std::optional<RelayDouble::Flood> RelayDouble::takeFlood(const std::string& method,
                                                         const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = floods_.begin(); it != floods_.end(); ++it) {
    if (it->method != method || !std::regex_match(path, std::regex(it->path))) continue;
    // Moved out and erased at once, since a flood answers a single request.
    Flood flood = std::move(*it);
    floods_.erase(it);
    return flood;
  }
  return std::nullopt;
}

void RelayDouble::serveFlood(const Flood& flood, const httplib::Request& request,
                             httplib::Response& response) {
  // As in download(): httplib would otherwise cut the flood to the asked range.
  const_cast<httplib::Request&>(request).ranges.clear();
  response.status = flood.status;
  if (flood.contentRange) response.set_header("Content-Range", *flood.contentRange);
  // Grown by whole patterns to at least 64 KiB, so that the pattern runs on unbroken from one
  // chunk to the next: "abc" gives 65538 bytes, which is 21846 repeats.
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += flood.pattern.empty() ? "x" : flood.pattern;
  // Captures the chunk and the total by value, because the provider outlives this call and the
  // flood it was given.
  const auto provide = [this, chunk, total = flood.bytes](std::size_t offset,
                                                          httplib::DataSink& sink) {
    if (offset >= total) {
      sink.done();
      return true;
    }
    // The last chunk is cut to fit: 100000 bytes of "x" go out as 65536 and then 34464.
    const std::size_t length = std::min(chunk.size(), total - offset);
    // A failed write means the connection can take no more; returning false stops the flood, and
    // those bytes are not counted. The counter is atomic because this runs without mutex_.
    if (!sink.write(chunk.data(), length)) return false;
    floodSent_ += length;
    return true;
  };
  if (flood.announceLength) {
    // This kind of provider also receives a length, which the adapter drops because provide()
    // works out its own limit from the total.
    response.set_content_provider(
        flood.bytes, "application/json",
        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return provide(offset, sink);
        });
  } else {
    response.set_chunked_content_provider("application/json", provide);
  }
}

// Call this only after the released requests have moved on: one that has not yet rechecked the
// flag would go back to waiting.
void RelayDouble::rearmHolds() {
  std::lock_guard lock(mutex_);
  released_ = false;
}

// Returns at once if release() has already been called, and false when the bound passes first. The
// caller must not hold mutex_, which this locks itself.
bool RelayDouble::waitForRelease(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return releasedChanged_.wait_for(lock, bound, [this] { return released_; });
}

void RelayDouble::registerInstallation(const httplib::Request&, httplib::Response& response,
                                       FaultKind) {
  std::lock_guard lock(mutex_);
  const std::string key = randomKeyText();
  installations_.insert(key);
  keepState();
  replyJson(response, 200, {{"key", key}});
}

void RelayDouble::createSession(const httplib::Request& request, httplib::Response& response,
                                FaultKind) {
  std::lock_guard lock(mutex_);
  const auto bearer = bearerOf(request);
  // The key is checked before the body, so an unknown installation gets 401 even when its request
  // is malformed too.
  if (!bearer || !installations_.contains(*bearer))
    return replyError(response, 401, "Register this installation first.");
  const auto body = jsonBodyOf(request);
  // The json() default turns a missing member into null, which fails the comparisons and the
  // string test without throwing.
  if (!body || body->value("name", json()) != "Tindrel pair" ||
      body->value("mode", json()) != "paired" || !body->value("platform", json()).is_string())
    return replyError(response, 400, "The session request is malformed.");
  const std::string room = randomIdentifier(kRoomLength);
  Session& session = sessions_[room];
  session.receiverKey = randomKeyText();
  session.joinCode = randomKeyText();
  keepState();
  replyJson(response, 201,
            {{"id", room}, {"key", session.receiverKey}, {"joinCode", session.joinCode}});
}

RelayDouble::Session* RelayDouble::sessionFor(const httplib::Request& request,
                                              httplib::Response& response) {
  // The pointer returned refers into sessions_, so it may be used only while the caller still
  // holds mutex_.
  const auto found = sessions_.find(request.matches[1]);
  if (found == sessions_.end()) {
    replyError(response, 404, "This session no longer exists.");
    return nullptr;
  }
  return &found->second;
}

RelayDouble::Session* RelayDouble::joinedSessionFor(const httplib::Request& request,
                                                    httplib::Response& response) {
  Session* session = sessionFor(request, response);
  if (session == nullptr) return nullptr;
  const auto bearer = bearerOf(request);
  // Accepts only keys handed out by joinSession(); the receiver's own key is not among them. An
  // unknown session gives 404 before any key is looked at.
  if (!bearer || !session->accessKeys.contains(*bearer)) {
    replyError(response, 401, "Join the session first.");
    return nullptr;
  }
  return session;
}

// The pointer goes stale when session.files grows, so it must not be kept across an announcement.
RelayDouble::StoredFile* RelayDouble::fileFor(Session& session, const httplib::Request& request,
                                              httplib::Response& response) {
  for (StoredFile& file : session.files)
    if (file.id == request.matches[2]) return &file;
  replyError(response, 404, "This file no longer exists.");
  return nullptr;
}

void RelayDouble::joinSession(const httplib::Request& request, httplib::Response& response,
                              FaultKind) {
  std::lock_guard lock(mutex_);
  const auto bearer = bearerOf(request);
  if (!bearer || !installations_.contains(*bearer))
    return replyError(response, 401, "Register this installation first.");
  Session* session = sessionFor(request, response);
  if (session == nullptr) return;
  const auto body = jsonBodyOf(request);
  if (!body || !body->value("platform", json()).is_string())
    return replyError(response, 400, "The join request is malformed.");
  // Compared as JSON, so a code that is missing or not a string ends here with 403 and not with
  // 400 above.
  if (body->value("code", json()) != session->joinCode)
    return replyError(response, 403, "This code is not valid for the session.");
  const std::string key = randomKeyText();
  // Each join adds another key and leaves the earlier ones valid.
  session->accessKeys.insert(key);
  keepState();
  replyJson(response, 200, {{"key", key}});
}

namespace {
// Complete simply means that all announced bytes are held: 4 of 10 is incomplete, while a file of
// size 0 is complete as soon as it is announced.
json remoteFileJson(const std::string& id, std::int64_t size, std::int64_t uploaded) {
  return {{"id", id},
          {"size", size},
          {"uploaded", uploaded},
          {"complete", uploaded == size},
          {"direction", "incoming"}};
}
}  // namespace

void RelayDouble::announceFile(const httplib::Request& request, httplib::Response& response,
                               FaultKind) {
  std::lock_guard lock(mutex_);
  Session* session = joinedSessionFor(request, response);
  if (session == nullptr) return;
  const auto body = jsonBodyOf(request);
  // The type tests come first because the get calls further on throw on a value of another type.
  if (!body || !body->value("name", json()).is_string() ||
      !body->value("size", json()).is_number_integer() || body->at("size").get<std::int64_t>() < 0)
    return replyError(response, 400, "The file announcement is malformed.");
  const std::string name = body->at("name").get<std::string>();
  const auto size = body->at("size").get<std::int64_t>();
  // The same package announced again resumes where its upload stopped.
  for (const StoredFile& file : session->files) {
    // Name and size together identify a package. If 400 of 1000 bytes are held, the reply reports
    // 400 uploaded, which is the offset the next part must use. Status 200 marks this case, 201 a
    // new file.
    if (file.name == name && file.size == size) {
      return replyJson(
          response, 200,
          remoteFileJson(file.id, file.size, static_cast<std::int64_t>(file.bytes.size())));
    }
  }
  StoredFile file{randomIdentifier(kFileIdLength), name, size, {}};
  session->files.push_back(file);
  keepState();
  replyJson(response, 201, remoteFileJson(file.id, size, 0));
}

void RelayDouble::uploadPart(const httplib::Request& request, httplib::Response& response,
                             FaultKind) {
  std::lock_guard lock(mutex_);
  Session* session = joinedSessionFor(request, response);
  if (session == nullptr) return;
  StoredFile* file = fileFor(*session, request, response);
  if (file == nullptr) return;
  std::int64_t offset = 0;
  // A missing offset arrives as an empty string, which parseNumber() refuses.
  if (!parseNumber(request.get_param_value("offset"), offset) ||
      request.get_header_value("Content-Type") != "application/octet-stream")
    return replyError(response, 400, "The part is malformed.");
  // Parts are only ever appended, so a repeated part or a gap gives 409. With 400 of 1000 bytes
  // held, a part of 700 at offset 400 passes this check but gives 413 below, as it would end at
  // 1100.
  if (offset != static_cast<std::int64_t>(file->bytes.size()))
    return replyError(response, 409, "The offset does not match the bytes held.");
  if (offset + static_cast<std::int64_t>(request.body.size()) > file->size)
    return replyError(response, 413, "The part runs past the end of the file.");
  // Passed on before the append, while the offset still equals the number of bytes held.
  keepContent(*file, offset, request.body);
  file->bytes += request.body;
  replyJson(response, 200,
            remoteFileJson(file->id, file->size, static_cast<std::int64_t>(file->bytes.size())));
}

void RelayDouble::listSession(const httplib::Request& request, httplib::Response& response,
                              FaultKind) {
  std::lock_guard lock(mutex_);
  Session* session = sessionFor(request, response);
  if (session == nullptr) return;
  // A request without a bearer key yields nullopt, which never equals a string, so it is refused
  // here as well.
  if (bearerOf(request) != session->receiverKey)
    return replyError(response, 401, "Only the receiver may list this session.");
  json files = json::array();
  for (const StoredFile& file : session->files)
    files.push_back(
        remoteFileJson(file.id, file.size, static_cast<std::int64_t>(file.bytes.size())));
  replyJson(response, 200, {{"files", files}});
}

void RelayDouble::download(const httplib::Request& request, httplib::Response& response,
                           FaultKind kind) {
  std::lock_guard lock(mutex_);
  Session* session = sessionFor(request, response);
  if (session == nullptr) return;
  if (bearerOf(request) != session->receiverKey)
    return replyError(response, 401, "Only the receiver may download this file.");
  StoredFile* file = fileFor(*session, request, response);
  if (file == nullptr) return;
  // httplib would otherwise cut the reply to the Range again; the double answers ranges itself so
  // that a fault can get them wrong. The request object is httplib's own non-const local.
  const_cast<httplib::Request&>(request).ranges.clear();
  // Clearing the parsed ranges leaves the header text in place, so it can still be read here.
  const std::string range = request.get_header_value("Range");
  const auto dash = range.find('-');
  std::int64_t first = 0;
  std::int64_t last = 0;
  // Accepts only a single range with both ends: "bytes=0-99" gives 0 and 99, while "bytes=5-",
  // "bytes=-5" and lists fail in parseNumber(). The prefix and dash tests must come first, as they
  // keep the substr positions valid. The end is checked against the bytes held, so the uploaded
  // start of an unfinished file can already be fetched.
  if (!range.starts_with("bytes=") || dash == std::string::npos ||
      !parseNumber(std::string_view(range).substr(6, dash - 6), first) ||
      !parseNumber(std::string_view(range).substr(dash + 1), last) || first > last ||
      last >= static_cast<std::int64_t>(file->bytes.size()))
    return replyError(response, 416, "The range is not available.");
  // Copied once, straight from the stored bytes: a benchmark compares the engine's ranged
  // download against curl's streamed one from this server, and a second copy of every range
  // here would count against the engine.
  const auto length =
      static_cast<std::size_t>(last - first + 1) - (kind == FaultKind::shortRange ? 1 : 0);
  // For bytes 100-199 of 1000, wrongContentRange announces "bytes 101-200/1000" over the right 100
  // bytes, and shortRange sends 99 bytes under the right header.
  const std::int64_t shift = kind == FaultKind::wrongContentRange ? 1 : 0;
  response.status = 206;
  response.set_header("Content-Range", "bytes " + std::to_string(first + shift) + "-" +
                                           std::to_string(last + shift) + "/" +
                                           std::to_string(file->size));
  // Copies into response.body, so the reply no longer needs the stored file once the lock is gone,
  // and serve() has a body in which to flip a byte.
  response.set_content(file->bytes.data() + first, length, "application/octet-stream");
}

// Checks no key and answers in the same shape as a registration, so a client that followed a
// redirect here gets a plausible reply.
void RelayDouble::elsewhere(const httplib::Request&, httplib::Response& response, FaultKind) {
  std::lock_guard lock(mutex_);
  replyJson(response, 200, {{"key", randomKeyText()}});
}

void RelayDouble::putBlob(const httplib::Request& request, httplib::Response& response, FaultKind) {
  // The body is copied before the lock is taken, so a large upload does not hold up other
  // handlers.
  auto blob = std::make_shared<const std::string>(request.body);
  std::lock_guard lock(mutex_);
  // Replaces the pointer and not the contents, so downloads already streaming the previous blob
  // finish with it.
  blob_ = std::move(blob);
  response.status = 204;
}

void RelayDouble::getBlob(const httplib::Request&, httplib::Response& response, FaultKind) {
  std::shared_ptr<const std::string> blob;
  {
    // The lock covers only the copying of the pointer; the provider's own reference then keeps the
    // bytes alive while they are sent.
    std::lock_guard lock(mutex_);
    blob = blob_;
  }
  // Streamed from the shared copy, so a large body is not copied once more per request.
  response.set_content_provider(
      blob->size(), "application/octet-stream",
      [blob](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(blob->data() + offset, std::min(length, blob->size() - offset));
      });
}

}  // namespace tindrel::testing
