#pragma once

#include <chrono>
#include <filesystem>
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

// HttpClient over libcurl, HTTPS only. Each call uses a fresh handle, so nothing (cookies,
// connections, TLS sessions) carries over from one request to the next.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = {});
  HttpResponse send(const HttpRequest& request, std::stop_token stop) override;

 private:
  CurlHttpClientOptions options_;
};

}  // namespace tindrel::platform::http
