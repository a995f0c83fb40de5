// Proves the lab gives local-network tests what they rely on: NIC-like interfaces that
// interface discovery accepts, and working TCP between the lab's own private addresses.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kTimeoutMs = 5000;

// Owns one descriptor and closes it when the scope ends, including when a failed ASSERT_ returns
// from the test early. Copying is disabled because two owners would close the same number twice.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }

private:
  int fd_;
};

// An unset variable and one set to nothing both come back as an empty string, so callers compare
// without a null check.
std::string env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Reads errno as it is now, so it has to run before another call can change it. The assertions
// below evaluate it only once they have failed.
std::string errnoText() { return std::strerror(errno); }

// inet_pton gives 1 only on success, 0 for malformed text and -1 for an unknown family; the last
// two both become nullopt.
std::optional<in_addr> parseIPv4(const std::string &text) {
  in_addr addr{};
  if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) {
    return std::nullopt;
  }
  return addr;
}

// The address is already in network byte order and is copied as it is; only the port needs
// converting. Port 0 leaves the choice to the kernel at bind.
sockaddr_in endpoint(in_addr addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(port);
  return sa;
}

struct InterfaceInfo {
  bool found = false;
  unsigned flags = 0;
  std::optional<in_addr> ipv4;
};

// getifaddrs gives a separate entry for each address of an interface, so the loop goes on after a
// match: an entry of another family sets found and flags, and a later AF_INET one adds the
// address. With several IPv4 addresses the last one listed wins. If getifaddrs fails, the result
// looks like a missing interface.
InterfaceInfo lookUpInterface(std::string_view name) {
  InterfaceInfo info;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return info;
  }
  for (const ifaddrs *it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr || name != it->ifa_name) {
      continue;
    }
    info.found = true;
    info.flags = it->ifa_flags;
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      info.ipv4 = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr;
    }
  }
  ::freeifaddrs(list);
  return info;
}

bool isPrivate(in_addr addr) {
  const uint32_t host = ntohl(addr.s_addr);
  return (host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8;
}

// Reads the lab's two addresses from the environment and holds them in network byte order. A skip
// or a failed ASSERT_ in SetUp keeps the test body from running, so the tests never see unset
// addresses.
class NetlabSelfTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (env("TINDREL_NETLAB") != "1") {
      GTEST_SKIP() << "not inside the network lab; run through tests/netlab/netlab";
    }
    const auto a0 = parseIPv4(env("TINDREL_NETLAB_ADDR0"));
    const auto a1 = parseIPv4(env("TINDREL_NETLAB_ADDR1"));
    ASSERT_TRUE(a0.has_value()) << "TINDREL_NETLAB_ADDR0 is not an IPv4 address";
    ASSERT_TRUE(a1.has_value()) << "TINDREL_NETLAB_ADDR1 is not an IPv4 address";
    addr0_ = *a0;
    addr1_ = *a1;
  }

  in_addr addr0_{};
  in_addr addr1_{};
};

TEST_F(NetlabSelfTest, AddressesArePrivateAndDistinct) {
  // Loopback would not pass the receiver's private-address rule, and the host's own
  // addresses must never be used, so only 10/8, 172.16/12 or 192.168/16 will do.
  EXPECT_TRUE(isPrivate(addr0_));
  EXPECT_TRUE(isPrivate(addr1_));
  EXPECT_NE(addr0_.s_addr, addr1_.s_addr);
}

TEST_F(NetlabSelfTest, InterfacesAreUpRunningAndCarryTheLabAddresses) {
  const std::array<std::pair<const char *, in_addr>, 2> expected{{{"en0", addr0_}, {"en1", addr1_}}};
  for (const auto &[name, addr] : expected) {
    SCOPED_TRACE(name);
    const InterfaceInfo info = lookUpInterface(name);
    ASSERT_TRUE(info.found) << "interface missing";
    // Comparing with the whole mask demands both bits; a plain non-zero test would pass with only
    // one of them set.
    EXPECT_EQ(info.flags & (IFF_UP | IFF_RUNNING), unsigned{IFF_UP | IFF_RUNNING});
    EXPECT_EQ(info.flags & IFF_LOOPBACK, 0U);
    ASSERT_TRUE(info.ipv4.has_value()) << "no IPv4 address";
    EXPECT_EQ(info.ipv4->s_addr, addr.s_addr);
  }
}

TEST_F(NetlabSelfTest, TcpRoundTripBetweenLabAddresses) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.get(), 0) << errnoText();
  // Binding to port 0 lets the kernel pick a free port. getsockname then overwrites listenAt with
  // the real one, which the client's connect needs.
  sockaddr_in listenAt = endpoint(addr0_, 0);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&listenAt), sizeof listenAt), 0)
      << errnoText();
  ASSERT_EQ(::listen(listener.get(), 1), 0) << errnoText();
  socklen_t len = sizeof listenAt;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&listenAt), &len), 0);

  // Binding the client pins the source address, so the accepted peer proves the
  // connection really ran between the two lab addresses.
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(client.get(), 0) << errnoText();
  sockaddr_in clientAt = endpoint(addr1_, 0);
  ASSERT_EQ(::bind(client.get(), reinterpret_cast<sockaddr *>(&clientAt), sizeof clientAt), 0)
      << errnoText();
  // timeval counts whole seconds here, so 5000 ms becomes 5 s. A constant below 1000 would divide
  // to 0, which the socket options take as no time limit.
  const timeval timeout{kTimeoutMs / 1000, 0};
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout), 0);
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
  // The kernel completes the handshake into the listen backlog, so connect returns before accept
  // is called and one thread can play both sides.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr *>(&listenAt), sizeof listenAt), 0)
      << errnoText();

  // The listener has no receive timeout, so accept could block for good; poll puts a limit on the
  // wait first.
  pollfd ready{listener.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, kTimeoutMs), 1) << "no connection to accept";
  sockaddr_in peer{};
  // accept4 reads len as the room in peer, and getsockname has written to it since it was first
  // set.
  len = sizeof peer;
  Fd server(::accept4(listener.get(), reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0) << errnoText();
  EXPECT_EQ(peer.sin_addr.s_addr, addr1_.s_addr);
  ASSERT_EQ(::setsockopt(server.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);

  const std::string message = "hello from en1\n";
  ASSERT_EQ(::send(client.get(), message.data(), message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size()))
      << errnoText();

  std::string received;
  std::array<char, 256> buffer{};
  // TCP keeps no message boundaries, so the text may arrive in pieces. A timeout gives -1 and a
  // closed peer 0, and either ends the loop through the assertion.
  while (received.size() < message.size()) {
    const ssize_t n = ::recv(server.get(), buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0) << (n == 0 ? std::string("peer closed") : errnoText());
    received.append(buffer.data(), static_cast<size_t>(n));
  }
  ASSERT_EQ(received, message);

  ASSERT_EQ(::send(server.get(), received.data(), received.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(received.size()))
      << errnoText();
  std::string echoed;
  while (echoed.size() < message.size()) {
    const ssize_t n = ::recv(client.get(), buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0) << (n == 0 ? std::string("peer closed") : errnoText());
    echoed.append(buffer.data(), static_cast<size_t>(n));
  }
  EXPECT_EQ(echoed, message);
}

} // namespace

namespace {

// The fault this pins: an app in the lab reached the host's avahi-daemon over the host's system
// bus, which announced the lab's services on the host's own interfaces.
TEST_F(NetlabSelfTest, WithoutItsOwnAvahiTheLabOffersNoSystemBus) {
  if (env("TINDREL_NETLAB_AVAHI") == "1") {
    GTEST_SKIP() << "this lab runs its own avahi-daemon on a private system bus";
  }
  const std::string address = env("DBUS_SYSTEM_BUS_ADDRESS");
  constexpr std::string_view kPrefix = "unix:path=";
  // rfind from position 0 can match only at the very start, so this is a prefix test;
  // "unix:path=/run/x" then leaves "/run/x".
  ASSERT_EQ(address.rfind(kPrefix, 0), 0u) << address;
  const std::string path = address.substr(kPrefix.size());
  Fd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(bus.get(), 0) << errnoText();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The strict comparison leaves at least one zero byte after the path, since sa was zeroed and
  // memcpy copies no terminator.
  ASSERT_LT(path.size(), sizeof(sa.sun_path));
  std::memcpy(sa.sun_path, path.data(), path.size());
  // Any connect failure passes, whether the socket file is absent or nobody listens on it.
  EXPECT_NE(::connect(bus.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)), 0)
      << "the lab's command reaches a system bus at " << path;
}

} // namespace
