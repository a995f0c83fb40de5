#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lan/HexMAC.h"
#include "lan/LANConnection.h"
#include "lan/LANReceiver.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"

namespace tindrel::testing {

// A raw client connection to a receiver, greeting read, for exchanges that the real sender
// would never send.
class RawClient {
 public:
  explicit RawClient(const lan::LANReceiver& receiver,
                     const std::optional<std::string>& bindAddress = std::nullopt)
      : connection_(receiver.peer(), 2000, 5, {}, nullptr, bindAddress, platform::systemClock()),
        token_(receiver.peer().token) {}

  int socket() const { return connection_.socket(); }
  const std::string& nonce() const { return connection_.nonce(); }
  std::string mac(const std::string& text) const { return lan::hexMAC(text, token_); }

  void sendLine(const std::string& line) { lan::sendAll(socket(), line + "\n"); }
  void sendBytes(platform::ByteView bytes) { lan::sendAll(socket(), bytes); }
  std::string readLine() { return lan::readLANLine(socket(), lan::kReplyLineLimit); }

  // True when the receiver ended the connection without sending anything more. A close with
  // unread bytes still queued arrives as a reset, which is no reply either.
  bool closedWithoutReply() {
    char byte = 0;
    return ::recv(socket(), &byte, 1, 0) <= 0;
  }

  std::string sendCommand(const std::string& size, const std::string& id) const {
    return "SEND " + size + " " + id + " " + mac(lan::sendMACInput(nonce(), size, id));
  }

 private:
  lan::LANConnection connection_;
  platform::Key256 token_;
};

// Polls `condition` until it holds, for at most ten seconds; the receiver's worker and timer act
// on threads of their own. The bound is generous because a sanitizer build on two busy cores is
// slow; a run that passes returns as soon as the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A SEND of 8 MiB whose first 64 KiB the receiver has taken in and whose other bytes never come
// unless the test sends them: the receiver's worker is held inside it.
struct ArrivingPackage {
  ArrivingPackage(lan::LANReceiver& receiver, const std::string& id)
      : client(receiver), progress(receiver.progressUpdates()) {
    const std::string size = std::to_string(8 * 1024 * 1024);
    client.sendLine(client.sendCommand(size, id));
    EXPECT_TRUE(client.readLine().starts_with("READY "));
    client.sendBytes(platform::Bytes(64 * 1024, 5));
    EXPECT_TRUE(eventually([&] {
      while (auto value = progress.nextWithin(std::chrono::milliseconds(10))) {
        if (*value && (*value)->bytes > 0) return true;
      }
      return false;
    }));
  }
  RawClient client;
  lan::LANReceiver::ProgressStream progress;
};

inline bool isListening(const lan::LANReceiver& receiver) { return receiver.isListening(); }

}  // namespace tindrel::testing
