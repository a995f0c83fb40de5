/*
 * Talks to the relay over HTTPS on behalf of the rest of the program. The public calls fill a
 * RelayCall and hand it to relayRequest, which builds the URL, sends the request and turns a
 * refusal into an exception; the caller then decodes the body and checks its values before
 * returning them. Creating or joining a session first needs the installation key, which is read
 * from the store or obtained by one registration on a background thread that concurrent callers
 * share. The other session calls take their key as an argument. Downloads are checked against the
 * requested range before, during and after the body arrives.
 */
#include "core/RelayClient.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "formats/Cancellation.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"

namespace tindrel::core {
namespace {

using formats::TransferError;
using platform::http::HttpRequest;
using platform::http::HttpResponse;
using platform::http::Method;

// The ASCII ranges are spelled out, so the locale has no say. '@' and '%' are not in the set,
// which refuses user names and percent-encoded hosts.
bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '~';
}

// The dot admits addresses that end in dotted IPv4 form; a '%' zone suffix is refused.
bool isIpv6Character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

// "host", "host:port", "[v6]" or "[v6]:port"; anything else (a user or password among them)
// would let the origin say more than where the relay is.
bool isPlainAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // For "[]" the closing bracket is at index 1, so anything below 2 means there is nothing
    // between the brackets.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : authority.substr(1, close - 1))
      if (!isIpv6Character(c)) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits host from port. A second one lands in the port and fails there, so an
    // IPv6 address without brackets is refused.
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      // "host:" is refused here, so an empty port further down can only mean that none was given.
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!isHostCharacter(c)) return false;
  }
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow; "65536" passes this
  // test and fails the last one. With no port the number stays 0 and is accepted.
  if (port.size() > 5) return false;
  long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number <= 65535;
}

// A path with its query, from the root of the same origin. "//" would name another host.
bool isOriginRelativePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  // Where char is signed, bytes from 0x80 up are negative and the first test catches them; where
  // it is unsigned, the second does. Refusing control characters keeps line breaks out of the
  // request, and a '#' would cut the rest off as a fragment.
  for (char c : path)
    if (c <= ' ' || c >= 0x7f || c == '\\' || c == '#') return false;
  return true;
}

// The absolute URL of `path` at `origin`, or nothing when the origin is not a plain https origin.
std::optional<std::string> relayUrl(const std::optional<std::string>& origin,
                                    std::string_view path) {
  constexpr std::string_view kScheme = "https://";
  if (!origin || !origin->starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = std::string_view(*origin).substr(kScheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  // One trailing slash is accepted and dropped, because the path brings its own: "host/" with
  // "/api/sessions" gives "host/api/sessions". An origin with a longer path, such as "host/base",
  // is refused.
  if (slash != std::string_view::npos && rest.substr(slash) != "/") return std::nullopt;
  if (!isPlainAuthority(authority) || !isOriginRelativePath(path)) return std::nullopt;
  return std::string(kScheme) + std::string(authority) + std::string(path);
}

constexpr int kPartialContent = 206;

bool isHttpStatus(int status) { return status >= 100 && status <= 599; }
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Only the decoder's own error is replaced by the fixed sentence; whatever else is thrown passes
// through.
template <typename Record, typename Decode>
Record decodeOrUnexpected(const HttpResponse& response, Decode decode) {
  try {
    return decode(response.body);
  } catch (const RelayDecodingError&) {
    throw TransferError::message(RelayClient::kUnexpectedResponse);
  }
}

// For replies that decode well but carry values the client must not use.
void requireOrUnexpected(bool ok) {
  if (!ok) throw TransferError::message(RelayClient::kUnexpectedResponse);
}

// The room goes in without escaping, so it must already be fit for a URL path; createSession
// returns only ids that passed isRelayIdentifier.
std::string sessionPath(std::string_view room) { return "/api/sessions/" + std::string(room); }

std::string filePath(std::string_view room, std::string_view fileId) {
  return sessionPath(room) + "/files/" + std::string(fileId);
}

}  // namespace

// The HTTP client and the store are kept by reference and also used by the registration thread, so
// both must outlive this object.
RelayClient::RelayClient(platform::http::HttpClient& http, std::optional<std::string> origin,
                         PairingStore& store)
    : http_(http), origin_(std::move(origin)), store_(store) {}

// The registration thread works through this object's members, so it has to end before they are
// destroyed. Nothing is joinable when no registration was ever started.
RelayClient::~RelayClient() {
  registration_.request_stop();
  if (registration_.joinable()) registration_.join();
}

HttpResponse RelayClient::relayRequest(const RelayCall& call, std::stop_token stop) {
  // Checked before the request is built, so no key is sent when the origin or the path is refused.
  const std::optional<std::string> url = relayUrl(origin_, call.path);
  if (!url) throw TransferError::message(kConfigureRelay);

  HttpRequest request;
  request.method = call.method;
  request.url = *url;
  if (call.bearer) request.headers.add("Authorization", "Bearer " + *call.bearer);
  // registerInstallation sets a content type but no body, so its request goes out without this
  // header.
  if (call.contentType && call.body) request.headers.add("Content-Type", *call.contentType);
  if (call.range) request.headers.add("Range", *call.range);
  if (call.body) request.body = *call.body;
  request.maxBodyBytes = call.maxBodyBytes;
  request.sink = call.sink;
  request.sinkHeadCheck = call.sinkHeadCheck;
  request.maxErrorBodyBytes = kLargestErrorReply;

  HttpResponse response;
  try {
    response = http_.send(request, stop);
  } catch (const platform::http::Cancelled&) {
    // Callers tell a stop from a failure by this one type, whichever layer noticed it.
    throw formats::CancellationError();
  } catch (const platform::http::ReplyTooLarge& refusal) {
    // A failure stays a failure however much it says; no error record is that long.
    if (isHttpStatus(refusal.status()) && !isSuccess(refusal.status()))
      throw RelayStatusError(TransferError::message(kRequestFailed), refusal.status());
    // A range request can get nothing but its range back: anything longer is the wrong part,
    // as a reply of the wrong length is when it is checked whole.
    throw TransferError::message(call.range ? kWrongPart : kUnexpectedResponse);
  }
  // A number outside 100 to 599 is no HTTP status, so it is not passed on in a RelayStatusError.
  if (!isHttpStatus(response.status)) throw TransferError::message(kUnexpectedResponse);
  if (isSuccess(response.status)) return response;
  // Redirects land here as well: following one could hand a bearer key to another host.
  const auto refused = [&response](std::string text) {
    return RelayStatusError(TransferError::message(std::move(text)), response.status);
  };
  RelayError error;
  // A body that is no error record, such as a web page from a proxy, still fails with its status,
  // only under the fixed sentence.
  try {
    error = decodeRelayError(response.body);
  } catch (const RelayDecodingError&) {
    throw refused(kRequestFailed);
  }
  // A refusal must say something: a blank text would show as an empty notice.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // all_of is true for an empty string, so an empty text gets the fixed sentence as well.
  if (std::ranges::all_of(error.error, blank)) throw refused(kRequestFailed);
  throw refused(relayTextForUser(error.error));
}

// Looks for the key in the store, then in registeredKey_, then joins a running registration, and
// only then starts one. The caller's stop ends its own wait, not the registration.
std::string RelayClient::installationKey(std::stop_token stop) {
  // Read before any lock is taken: the store may ask the keychain over D-Bus.
  const std::optional<std::string> stored = store_.read(std::string(PairingStore::kInstallation));
  // A stored value that is not key text counts as absent; the registration that follows writes
  // over it.
  if (stored && formats::isKeyText(*stored)) return *stored;

  std::shared_ptr<Registration> pending;
  std::jthread previous;
  {
    std::lock_guard lock(registrationMutex_);
    // Serves a caller that read the store before the key was written but got the lock after the
    // registration had finished. Without this it would register a second time.
    if (registeredKey_) return *registeredKey_;
    if (inFlight_) {
      pending = inFlight_;
    } else {
      pending = std::make_shared<Registration>();
      inFlight_ = pending;
      // The previous registration has already cleared inFlight_; it is joined below, unlocked.
      previous = std::move(registration_);
      // The thread's lambda holds its own shared_ptr, so the Registration lives on when every
      // waiting caller has given up.
      registration_ = std::jthread(
          [this, pending](std::stop_token own) { runRegistration(*pending, std::move(own)); });
    }
  }
  // A success leaves registeredKey_ set, so a new registration only ever follows a failed one.
  // That thread has at most its outcome left to publish, which takes a different mutex, so this
  // wait is short.
  if (previous.joinable()) previous.join();
  return awaitRegistration(*pending, std::move(stop));
}

// Runs on the registration thread. Every exception is caught, because one that left the thread
// function would terminate the program; it is handed to the waiting callers instead.
void RelayClient::runRegistration(Registration& registration, std::stop_token stop) {
  std::string key;
  std::exception_ptr failure;
  try {
    key = registerInstallation(std::move(stop));
  } catch (...) {
    failure = std::current_exception();
  }
  {
    // The key is set and inFlight_ cleared under one lock, so a caller sees either the running
    // registration or its key, with no gap in which it would start another. After a failure
    // neither is left, and the next caller tries again.
    std::lock_guard lock(registrationMutex_);
    if (!failure) registeredKey_ = key;
    inFlight_.reset();
  }
  {
    // Taken after the other mutex is released, so the two are never nested. Setting done under
    // this lock keeps a waiter from missing the notification between its test and its sleep.
    std::lock_guard lock(registration.mutex);
    registration.done = true;
    registration.key = std::move(key);
    registration.failure = failure;
  }
  registration.finished.notify_all();
}

std::string RelayClient::awaitRegistration(Registration& registration, std::stop_token stop) {
  std::unique_lock lock(registration.mutex);
  // The wait returns the predicate's last value, so an outcome that is already there wins over a
  // stop that arrives at the same time.
  if (!registration.finished.wait(lock, stop, [&registration] { return registration.done; }))
    throw formats::CancellationError();
  if (registration.failure) std::rethrow_exception(registration.failure);
  return registration.key;
}

std::string RelayClient::registerInstallation(std::stop_token stop) {
  RelayCall call;
  call.path = "/api/installations";
  call.method = Method::post;
  call.contentType = kJsonContentType;
  const HttpResponse response = relayRequest(call, stop);
  const auto access = decodeOrUnexpected<AccessResponse>(response, decodeAccessResponse);
  requireOrUnexpected(formats::isKeyText(access.key));
  // Only a checked key is stored, and registeredKey_ is set only after this write returns. If the
  // write throws, the registration counts as failed and a later call registers anew.
  store_.write(std::string(PairingStore::kInstallation), access.key);
  return access.key;
}

CreateResponse RelayClient::createSession(std::string_view platformWord, std::stop_token stop) {
  RelayCall call;
  call.path = "/api/sessions";
  call.method = Method::post;
  // May block while a registration runs, and fails with that registration's error.
  call.bearer = installationKey(stop);
  call.body = encodeCreateRequest(platformWord);
  call.contentType = kJsonContentType;
  const auto created =
      decodeOrUnexpected<CreateResponse>(relayRequest(call, stop), decodeCreateResponse);
  requireOrUnexpected(formats::isRelayIdentifier(created.id) && formats::isKeyText(created.key) &&
                      formats::isKeyText(created.joinCode));
  return created;
}

AccessResponse RelayClient::joinSession(std::string_view room, std::string_view joinToken,
                                        std::string_view platformWord, std::stop_token stop) {
  RelayCall call;
  call.path = sessionPath(room) + "/join";
  call.method = Method::post;
  call.bearer = installationKey(stop);
  // The join token travels in the body, not in the URL.
  call.body = encodeJoinRequest(joinToken, platformWord);
  call.contentType = kJsonContentType;
  const auto access =
      decodeOrUnexpected<AccessResponse>(relayRequest(call, stop), decodeAccessResponse);
  requireOrUnexpected(formats::isKeyText(access.key));
  return access;
}

RemoteFile RelayClient::announceFile(std::string_view room, std::string_view accessKey,
                                     std::string_view name, std::int64_t size,
                                     std::stop_token stop) {
  RelayCall call;
  call.path = sessionPath(room) + "/files";
  call.method = Method::post;
  call.bearer = std::string(accessKey);
  call.body = encodeAnnounceRequest(name, size);
  call.contentType = kJsonContentType;
  const auto file = decodeOrUnexpected<RemoteFile>(relayRequest(call, stop), decodeRemoteFile);
  // The relay must repeat the announced size, and its count of uploaded bytes must lie within 0 to
  // size; for an empty file that leaves only 0.
  requireOrUnexpected(formats::isRelayIdentifier(file.id) && file.size == size &&
                      file.uploaded >= 0 && file.uploaded <= file.size);
  return file;
}

RemoteFile RelayClient::uploadPart(std::string_view room, std::string_view accessKey,
                                   const RemoteFile& announced, std::int64_t offset,
                                   platform::ByteView part, std::stop_token stop) {
  RelayCall call;
  call.path = filePath(room, announced.id) + "/content?offset=" + std::to_string(offset);
  call.method = Method::put;
  call.bearer = std::string(accessKey);
  call.body = platform::Bytes(part.begin(), part.end());
  call.contentType = kPartContentType;
  // A reply that does not decode reports the decoder's own text (RelayDecodingError).
  const RemoteFile file = decodeRemoteFile(relayRequest(call, stop).body);
  // The relay must confirm exactly the end of this part: offset 1000 with 500 bytes has to come
  // back as 1500. Both 1400 and 2000 fail, as does a reply about another file or size.
  if (file.id != announced.id || file.size != announced.size ||
      file.uploaded != offset + static_cast<std::int64_t>(part.size()))
    throw TransferError::message(kPartNotConfirmed);
  return file;
}

InboxResponse RelayClient::listSession(std::string_view room, std::string_view receiverKey,
                                       std::stop_token stop) {
  RelayCall call;
  call.path = sessionPath(room);
  call.method = Method::get;
  call.bearer = std::string(receiverKey);
  call.maxBodyBytes = RelayCall::kLargestInboxReply;
  return readListing(relayRequest(call, stop).body);
}

InboxResponse RelayClient::readListing(platform::ByteView body) {
  // Files that are not complete incoming files are dropped as they are read, so a listing
  // holds no more than the files a check may fetch.
  const auto keep = [](const RemoteFile& file) {
    // An absent direction does not match and drops the entry. Dropped entries are not validated,
    // so an odd id among them does no harm, while one bad entry that would be kept fails the whole
    // listing.
    if (file.complete != true || file.direction != std::optional<std::string>("incoming"))
      return false;
    requireOrUnexpected(formats::isRelayIdentifier(file.id) && file.size >= 1);
    return true;
  };
  try {
    return decodeInboxResponse(body, keep);
  } catch (const RelayDecodingError&) {
    throw TransferError::message(kUnexpectedResponse);
  }
}

platform::Bytes RelayClient::downloadRange(std::string_view room, std::string_view receiverKey,
                                           std::string_view fileId, std::int64_t first,
                                           std::int64_t last, std::int64_t fileSize,
                                           std::stop_token stop) {
  platform::Bytes bytes;
  // The bytes collect in a local buffer, so when the range turns out wrong or short the exception
  // discards them and the caller gets nothing partial.
  downloadRange(
      room, receiverKey, fileId, first, last, fileSize,
      [&bytes](platform::ByteView chunk) { bytes.insert(bytes.end(), chunk.begin(), chunk.end()); },
      std::move(stop));
  return bytes;
}

void RelayClient::downloadRange(std::string_view room, std::string_view receiverKey,
                                std::string_view fileId, std::int64_t first, std::int64_t last,
                                std::int64_t fileSize, const platform::http::BodySink& sink,
                                std::stop_token stop) {
  // A bad range is a mistake of the calling code, so it is not reported as a TransferError meant
  // for the user.
  if (first < 0 || last < first) throw std::invalid_argument("downloadRange: no such range");
  const std::string span = std::to_string(first) + "-" + std::to_string(last);
  // Both ends are included: first 100 and last 199 of a 1000-byte file ask for "bytes=100-199",
  // expect "bytes 100-199/1000" and have length 100. As the total is part of the comparison, a
  // file whose size differs from the listed one is refused.
  const std::int64_t length = last - first + 1;
  const std::string expectedRange = "bytes " + span + "/" + std::to_string(fileSize);
  RelayCall call;
  call.path = filePath(room, fileId) + "/content";
  call.method = Method::get;
  call.bearer = std::string(receiverKey);
  call.range = "bytes=" + span;
  // Nothing longer than the range can be the range.
  call.maxBodyBytes = static_cast<std::size_t>(length);
  // A caller writes what the sink gets straight into its file, where a process killed before
  // the end of the reply leaves it unchecked: so the reply must name the range before its first
  // byte, and no byte past the range's last may follow.
  call.sinkHeadCheck = [&](int status, const platform::http::HttpHeaders& headers) {
    // A server that ignores the Range header answers 200 with the whole file, which is refused
    // here. Content-Length may be missing; the count in the sink then decides alone.
    const std::optional<std::string> announced = headers.find("Content-Length");
    if (status != kPartialContent || headers.find("Content-Range") != expectedRange ||
        (announced && *announced != std::to_string(length)))
      throw TransferError::message(kWrongPart);
  };
  std::int64_t received = 0;
  call.sink = [&](platform::ByteView chunk) {
    // Tested before the chunk is passed on: with 90 of 100 bytes received, a chunk of 20 is
    // refused whole, and not even its first 10 bytes reach the sink.
    if (static_cast<std::int64_t>(chunk.size()) > length - received)
      throw TransferError::message(kWrongPart);
    received += static_cast<std::int64_t>(chunk.size());
    sink(chunk);
  };
  const HttpResponse response = relayRequest(call, stop);
  // Catches the reply that ended early, say after 80 of 100 bytes, which no earlier check can see.
  // The length is at least 1, so an empty reply fails here too.
  if (response.status != kPartialContent || received != length ||
      response.headers.find("Content-Range") != expectedRange)
    throw TransferError::message(kWrongPart);
}

}  // namespace tindrel::core
