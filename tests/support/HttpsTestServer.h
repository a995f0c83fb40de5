#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace httplib {
class SSLServer;
}

namespace tindrel::testing {

// An HTTPS server on 127.0.0.1 with a certificate made at start, under the doubles of the
// services the application talks to. Stops, and waits for its thread, when it goes away, so a
// double declares it last: it then stops before the state its handlers use is destroyed.
class HttpsTestServer {
 public:
  // `install` adds the routes before the first connection can arrive. Throws std::runtime_error
  // when the server cannot start.
  explicit HttpsTestServer(const std::function<void(httplib::SSLServer&)>& install);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  std::filesystem::path caFile() const;

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tindrel::testing
