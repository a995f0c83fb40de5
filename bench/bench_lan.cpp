// Streaming a package to a real local receiver next to a plain TCP copy of the same bytes over
// the same lab link, both file to file and both flushed to storage before the sender learns that
// they arrived, so the ratio shows what the line protocol and the receiver cost. The engine's
// whole send and check (seal, stream, verify, restore) runs next to them for the end-to-end
// cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "PeakMemory.h"
#include "core/TindrelPairedCore.h"
#include "lan/LANConnection.h"
#include "lan/LANReceiver.h"
#include "lan/LANSender.h"
#include "lan/LineProtocol.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/http/CurlHttpClient.h"
#include "support/FarNamespace.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::bench {
namespace {

namespace fs = std::filesystem;
using testing::InFarNamespace;
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::size_t kChunk = lan::kPackageChunkSize;

struct LabAddresses {
  std::string receiver;  // en2, in the lab's own namespace
  std::string sender;    // en3, at the far end of the veth link
  std::string farNamespace;
};

// Only the lab's own addresses may carry this traffic, never the host's interfaces. The
// sender sits in the lab's far namespace so that its bytes cross a real veth link instead of
// being looped back inside one namespace.
std::optional<LabAddresses> labAddresses(benchmark::State& state) {
  const char* near = std::getenv("TINDREL_NETLAB_NEAR_ADDR");
  const char* far = std::getenv("TINDREL_NETLAB_FAR_ADDR");
  const char* farNamespace = std::getenv("TINDREL_NETLAB_FAR_NAMESPACE");
  if (std::getenv("TINDREL_NETLAB") == nullptr || near == nullptr || far == nullptr ||
      farNamespace == nullptr) {
    state.SkipWithError("needs the network lab: run bench/run-bench-lan");
    return std::nullopt;
  }
  return LabAddresses{near, far, farNamespace};
}

std::uint32_t addressBits(const std::string& dotted) {
  in_addr address{};
  if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + dotted);
  }
  return ntohl(address.s_addr);
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Random bytes throughout, so nothing on the way can profit from repetition.
fs::path makeRandomFile(const fs::path& folder, std::int64_t size) {
  const fs::path path = folder / "package.tindrel";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::int64_t done = 0; done < size; done += kMiB) {
    const platform::Bytes chunk = platform::randomBytes(kMiB);
    out.write(reinterpret_cast<const char*>(chunk.data()), kMiB);
  }
  return path;
}

void report(benchmark::State& state, std::int64_t perIteration) {
  state.SetBytesProcessed(state.iterations() * perIteration);
  state.counters["peak_rss_MiB"] =
      static_cast<double>(peakResidentMemoryBytes()) / static_cast<double>(kMiB);
}

sockaddr_in socketAddress(const std::string& dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + dotted);
  }
  return address;
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) fail("socket");
  }
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  void bindTo(const std::string& dotted, std::uint16_t port = 0) {
    const sockaddr_in address = socketAddress(dotted, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      fail("bind");
    }
  }
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("getsockname");
    }
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
};

void writeAll(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t done = ::send(fd, data, count, MSG_NOSIGNAL);
    if (done < 0) {
      if (errno == EINTR) continue;
      fail("send");
    }
    data += done;
    count -= static_cast<std::size_t>(done);
  }
}

// The receiving end of the plain copy: one connection per copy, its bytes into `output` in
// chunks of the receiver's size, flushed, then one byte back to say so.
class CopyListener {
 public:
  CopyListener(const std::string& address, fs::path output) : output_(std::move(output)) {
    listener_.bindTo(address);
    if (::listen(listener_.fd(), lan::LANReceiver::kListenBacklog) != 0) fail("listen");
    port_ = listener_.port();
    thread_ = std::jthread([this] { serve(); });
  }
  ~CopyListener() {
    // Shutting the listening socket down wakes the blocked accept.
    ::shutdown(listener_.fd(), SHUT_RDWR);
  }
  CopyListener(const CopyListener&) = delete;
  CopyListener& operator=(const CopyListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
      Socket client(::accept(listener_.fd(), nullptr, nullptr));
      if (client.fd() < 0) return;
      const int file = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (file < 0) return;
      bool ok = true;
      for (;;) {
        const ssize_t got = ::recv(client.fd(), buffer.data(), buffer.size(), 0);
        if (got == 0) break;
        if (got < 0 || ::write(file, buffer.data(), static_cast<std::size_t>(got)) != got) {
          ok = false;
          break;
        }
      }
      ok = ::fsync(file) == 0 && ok;
      ::close(file);
      if (ok) {
        const std::uint8_t done = 1;
        writeAll(client.fd(), &done, 1);
      }
    }
  }

  Socket listener_;
  fs::path output_;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

void copyOverTCP(const fs::path& source, const LabAddresses& lab, std::uint16_t port) {
  Socket connection;
  connection.bindTo(lab.sender);
  const sockaddr_in to = socketAddress(lab.receiver, port);
  if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    fail("connect");
  }
  const int file = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) fail("open");
  std::vector<std::uint8_t> buffer(kChunk);
  for (;;) {
    const ssize_t got = ::read(file, buffer.data(), buffer.size());
    if (got < 0) {
      ::close(file);
      fail("read");
    }
    if (got == 0) break;
    writeAll(connection.fd(), buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(file);
  ::shutdown(connection.fd(), SHUT_WR);
  std::uint8_t done = 0;
  if (::recv(connection.fd(), &done, 1, 0) != 1) throw std::runtime_error("copy not confirmed");
}

void LANPackageStream(benchmark::State& state) {
  const auto lab = labAddresses(state);
  if (!lab) return;
  testing::TempDir dir;
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path package = makeRandomFile(dir.path(), size);
  lan::LANReceiverOptions options;
  options.chooseAddress = [&] {
    return *lan::choosePrivateIPv4({{"en2", addressBits(lab->receiver), true, true}});
  };
  const auto receiver = lan::LANReceiver::create(dir.path(), platform::randomKey256(), options);
  const InFarNamespace far(lab->farNamespace);
  resetPeakResidentMemory();
  for (auto _ : state) {
    lan::withLANConnection(receiver->peer(), lan::kSendConnectTimeoutMs,
                           lan::kSendSocketTimeoutSeconds, {}, nullptr, lab->sender,
                           [&](int socket, const std::string& nonce) {
                             lan::sendLANPackage(socket, nonce, package, receiver->peer(), nullptr);
                           });
    state.PauseTiming();
    for (const auto& arrived : receiver->waitingPackages()) fs::remove(arrived);
    state.ResumeTiming();
  }
  report(state, size);
}

void RawTCPCopy(benchmark::State& state) {
  const auto lab = labAddresses(state);
  if (!lab) return;
  testing::TempDir dir;
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path source = makeRandomFile(dir.path(), size);
  const fs::path copy = dir / "copy.bin";
  CopyListener listener(lab->receiver, copy);
  const InFarNamespace far(lab->farNamespace);
  resetPeakResidentMemory();
  for (auto _ : state) {
    copyOverTCP(source, *lab, listener.port());
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
  report(state, size);
}

// The engine end to end: seal, stream, then the receiver's check verifies and restores.
void EngineSendAndCheck(benchmark::State& state) {
  const auto lab = labAddresses(state);
  if (!lab) return;
  testing::TempDir dir;
  const std::int64_t size = state.range(0) * kMiB;
  const fs::path source = makeRandomFile(dir.path(), size);
  platform::http::CurlHttpClient http;
  testing::InMemoryKeychain senderKeychain;
  testing::InMemoryKeychain receiverKeychain;
  core::TindrelPairedCoreConfiguration receiving;
  receiving.work = dir / "receiver";
  receiving.receiverOptions.chooseAddress = [&] {
    return *lan::choosePrivateIPv4({{"en2", addressBits(lab->receiver), true, true}});
  };
  core::TindrelPairedCore receiver(receiving, http, receiverKeychain);
  core::TindrelPairedCoreConfiguration sending;
  sending.work = dir / "sender";
  core::TindrelPairedCore sender(sending, http, senderKeychain);
  const std::string code = receiver.makeReceiveCode();

  const InFarNamespace far(lab->farNamespace);
  resetPeakResidentMemory();
  // The two halves apart: the send ends once the receiver has the package on its disk, the
  // check once the restored file is on its disk.
  std::chrono::duration<double, std::milli> sendTime{0};
  std::chrono::duration<double, std::milli> checkTime{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sender.sendFiles(code, {source}, {}, {});
    const auto sent = std::chrono::steady_clock::now();
    const auto restored = receiver.checkForFiles(code, {}, {});
    state.PauseTiming();
    sendTime += sent - start;
    checkTime += std::chrono::steady_clock::now() - sent;
    if (restored.size() != 1) state.SkipWithError("nothing restored");
    for (const auto& file : restored) fs::remove_all(file.parent_path());
    state.ResumeTiming();
  }
  report(state, size);
  const auto runs = static_cast<double>(state.iterations());
  state.counters["send_ms"] = sendTime.count() / runs;
  state.counters["check_ms"] = checkTime.count() / runs;
}

// 64 MiB next to 256 MiB shows whether peak memory follows the package size.
BENCHMARK(RawTCPCopy)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LANPackageStream)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineSendAndCheck)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tindrel::bench

BENCHMARK_MAIN();
