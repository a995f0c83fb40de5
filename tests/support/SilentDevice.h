#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/FarNamespace.h"

namespace tindrel::testing {

// A listening socket in the lab's far namespace whose connections are accepted and never
// answered.
class SilentDevice {
 public:
  SilentDevice(const std::string& address, const std::string& farNamespace) {
    {
      const InFarNamespace far(farNamespace);
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    socklen_t length = sizeof local;
    auto* generic = reinterpret_cast<sockaddr*>(&local);
    if (listener_ < 0 || ::bind(listener_, generic, sizeof local) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, generic, &length) != 0) {
      ADD_FAILURE() << "no listener on " << address;
      return;
    }
    port_ = ntohs(local.sin_port);
  }
  ~SilentDevice() {
    for (const int connection : accepted_) ::close(connection);
    if (listener_ >= 0) ::close(listener_);
  }
  SilentDevice(const SilentDevice&) = delete;
  SilentDevice& operator=(const SilentDevice&) = delete;

  std::uint16_t port() const { return port_; }
  // Takes the next connection, waiting at most `limitMs` for it.
  bool accept(int limitMs = 10'000) {
    pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, limitMs) != 1) return false;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    accepted_.push_back(connection);
    return true;
  }
  // Whether the other side closed the newest accepted connection, waiting at most `limitMs` for
  // it; whatever it sent before closing is read and dropped.
  bool closedByPeer(int limitMs = 10'000) {
    if (accepted_.empty()) return false;
    pollfd waiting{.fd = accepted_.back(), .events = POLLIN, .revents = 0};
    char buffer[512];
    while (::poll(&waiting, 1, limitMs) == 1) {
      const ssize_t got = ::recv(accepted_.back(), buffer, sizeof buffer, 0);
      if (got <= 0) return true;
    }
    return false;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

}  // namespace tindrel::testing
