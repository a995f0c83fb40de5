#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/http/HttpClient.h"

namespace tindrel::platform::http {

struct CurlHttpClientOptions {
  // Trusted in place of the system's certificate authorities; tests point it at a certificate
  // made at test time. Certificate and host name checks stay on either way.
  std::optional<std::filesystem::path> caFile;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
  // The request time-out: the longest stretch with no byte sent or received.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // The limit on one whole request, from start to the last byte of the reply.
  std::chrono::milliseconds transferTimeout{std::chrono::seconds(90)};
};

// HttpClient over libcurl, HTTPS only. Calls of one client reuse its open connections and TLS
// sessions, as a browser session does, so a file sent in many parts does not pay a handshake
// per part; nothing else carries over (no cookies, credentials or cache). Safe to call from
// several threads at once: calls that run at the same time each use a connection of their own,
// and a connection serves the next call only once the previous one has ended.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpResponse send(const HttpRequest& request, std::stop_token stop) override;

 private:
  class ConnectionPool;

  CurlHttpClientOptions options_;
  std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace tindrel::platform::http
