#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace tindrel::platform::http {

enum class Method { get, post, put, del };

// Header fields in the order they were added or received. Names compare without regard to case,
// as HTTP defines them; values are kept exactly.
class HttpHeaders {
 public:
  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // The first field of that name.
  std::optional<std::string> find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Receives a 2xx reply body chunk by chunk, so a download never needs to fit in memory. An
// exception it throws ends the transfer and reaches the caller of send unchanged.
using BodySink = std::function<void(ByteView chunk)>;
// Looks at the status and header fields of a 2xx reply whose body goes to a sink, before the
// first byte of that body reaches it, so that a reply the caller cannot use is refused before
// anything of it is kept. An exception it throws ends the transfer and reaches the caller of
// send unchanged.
using SinkHeadCheck = std::function<void(int status, const HttpHeaders& headers)>;

// What a reply body may hold unless its request says otherwise: room for any record a service
// answers with, little enough that a hostile server cannot make a call hold much memory.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;
// Bodies of statuses other than 2xx are read as short error records.
inline constexpr std::size_t kDefaultErrorBodyLimit = 64 * 1024;

struct HttpRequest {
  Method method = Method::get;
  std::string url;
  HttpHeaders headers;
  // Sent only for POST, PUT and DELETE. No Content-Type goes out unless the headers name one.
  Bytes body;
  // When set, a 2xx body goes here instead of HttpResponse::body. Bodies of other statuses stay
  // in memory because callers decode them as error records.
  BodySink sink;
  // Called once for a 2xx reply that goes to `sink`, when its header ends (also when no body
  // follows).
  SinkHeadCheck sinkHeadCheck;
  // The most a 2xx body may carry, in memory or through the sink: what the request can
  // legitimately get back. A reply announcing more is refused before its body is read, one
  // sending more is cut as soon as it passes the limit; both throw ReplyTooLarge.
  std::size_t maxBodyBytes = kDefaultBodyLimit;
  // The same for the body of any other status.
  std::size_t maxErrorBodyBytes = kDefaultErrorBodyLimit;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  Bytes body;
};

// The request never produced a complete HTTP reply: no connection, TLS failure, a refused
// scheme, a time-out, a dropped connection. The text is the transport library's own, because
// callers pass it up unchanged.
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reply announced or sent a body, or header lines, larger than the request allows. The reply
// is abandoned at that point and nothing of it is returned but its status, which callers may
// still classify it by.
class ReplyTooLarge : public std::runtime_error {
 public:
  // `status`: the final reply's status when its body was too large; 0 when its header lines
  // were, before a status could be trusted.
  explicit ReplyTooLarge(int status = 0)
      : std::runtime_error("The reply is larger than the request allows."), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// The caller's stop token was requested before the reply was complete. Kept apart from
// HttpTransportError so that a layer above can turn it into its own cancellation error instead
// of reporting a transport failure.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("The request was cancelled.") {}
};

// One HTTPS exchange per call. Redirects are never followed: a 3xx arrives as a response like any
// other status. Implementations keep no state between calls (no cookies, no credentials, no
// cache), and may be called from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Throws HttpTransportError, ReplyTooLarge, Cancelled, or whatever request.sink throws.
  virtual HttpResponse send(const HttpRequest& request, std::stop_token stop) = 0;
};

}  // namespace tindrel::platform::http
