#include "support/HttpsTestServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "support/TestCertificate.h"

namespace tindrel::testing {

using namespace std::chrono_literals;

HttpsTestServer::HttpsTestServer(const std::function<void(httplib::SSLServer&)>& install) {
  makeTestCertificate(dir_.path());
  server_ =
      std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
  if (!server_->is_valid()) throw std::runtime_error("the test server has no TLS context");
  // A reply goes out as two writes (head, then body); with Nagle's rule the body would wait for
  // the client's delayed acknowledgement, some 40 ms per request, which no real service costs.
  server_->set_tcp_nodelay(true);
  install(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server that is not yet running, which would leave the destructor
  // joining a thread that accepts forever.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(1ms);
  if (!server_->is_running()) {
    server_->stop();
    thread_.join();
    throw std::runtime_error("the test server did not start");
  }
}

HttpsTestServer::~HttpsTestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::filesystem::path HttpsTestServer::caFile() const { return dir_ / "cert.pem"; }

}  // namespace tindrel::testing
