// Feeds arbitrary bytes, as a connecting peer would send them, to the receiver's connection
// handler. The handler may refuse anything, but must never crash, hang or leave a partial
// package visible as a committed one.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "lan/HexMAC.h"
#include "lan/LANReceiver.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/ReceiverSession.h"
#include "platform/Clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tindrel;

// Time stands still, so no line deadline or idle limit is reached by slow fuzzing.
class FrozenClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  }
};

lan::LANReceiver& receiver() {
  static const FrozenClock clock;
  static const std::shared_ptr<lan::LANReceiver> instance = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-receiver-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    lan::LANReceiverOptions options;
    options.clock = &clock;
    options.chooseAddress = [] { return lan::LocalIPv4{"127.0.0.1", "7f000001"}; };
    options.tickInterval = std::chrono::hours(1);
    const platform::Key256 token = {9, 8, 7};
    return lan::LANReceiver::create(pattern, token, options);
  }();
  return *instance;
}

// Without a valid MAC the fuzzer would never get past the first check. When the mode byte asks
// for it, the first line of the input ("SEND <size> <id>", "CHECK" or "UNPAIR") gets the MAC
// that this connection's nonce requires, and the rest of the input follows as package bytes.
platform::Bytes peerBytes(int socket, const std::uint8_t* data, std::size_t size) {
  if (size == 0 || !(data[0] & 2)) return platform::Bytes(data, data + size);
  const std::string greeting = lan::readLANLine(socket, lan::kReplyLineLimit);
  const std::string nonce = greeting.substr(greeting.find(' ') + 1);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t end = std::min(input.find('\n'), input.size());
  const std::string command = input.substr(0, end);
  const auto fields = lan::splitLANLine(command);
  std::string macInput;
  if (fields.size() == 3 && fields[0] == lan::kSendWord) {
    macInput = lan::sendMACInput(nonce, fields[1], fields[2]);
  } else if (fields.size() == 1 && fields[0] == lan::kCheckWord) {
    macInput = lan::checkMACInput(nonce);
  } else if (fields.size() == 1 && fields[0] == lan::kUnpairWord) {
    macInput = lan::unpairMACInput(nonce);
  }
  std::string out = command + " " + lan::hexMAC(macInput, receiver().peer().token) + "\n";
  if (end < input.size()) out += input.substr(end + 1);
  return platform::Bytes(out.begin(), out.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) abort();
  lan::configureLANSocket(ends[0], 2);
  // The peer's bytes go in from another thread, so that a reply the handler writes never
  // fills a buffer nobody reads.
  std::thread peer([&] {
    try {
      lan::sendAll(ends[1], peerBytes(ends[1], data, size));
    } catch (const std::exception&) {
    }
    ::shutdown(ends[1], SHUT_WR);
    std::uint8_t sink[4096];
    while (::recv(ends[1], sink, sizeof sink, 0) > 0) {
    }
  });
  // Half the inputs come from a private address, which unlocks PAIR, UNPAIR and PIN1.
  const std::optional<std::string> client =
      (size > 0 && data[0] & 1) ? std::optional<std::string>("10.0.0.2") : std::nullopt;
  try {
    lan::serveLANConnection(ends[0], client, receiver());
  } catch (...) {
  }
  ::shutdown(ends[0], SHUT_RDWR);
  peer.join();
  ::close(ends[0]);
  ::close(ends[1]);

  for (const auto& entry : fs::directory_iterator(receiver().spool())) {
    if (entry.path().extension() == lan::LANReceiver::kPartialExtension) abort();
    if (entry.path().extension() == ".tindrel") fs::remove(entry.path());
  }
  return 0;
}
