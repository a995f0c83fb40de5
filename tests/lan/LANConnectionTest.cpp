/*
 * Exercises withLANConnection over real loopback sockets: it connects, reads the greeting, hands
 * the socket and nonce to a body, and closes the socket afterwards. GreetingServer plays the other
 * side on its own thread, and its received text is available once the client has closed. The tests
 * cover refused greetings and addresses, cancellation before and during a connection, and the
 * socket's release after both success and failure.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "LoopbackListener.h"
#include "SocketPair.h"
#include "formats/Cancellation.h"
#include "lan/LANConnection.h"
#include "lan/LANError.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"

namespace tindrel::lan {
namespace {

using testing::LoopbackListener;

// A well-formed nonce is 32 lowercase hex digits; the malformed greetings below are mostly
// variations on it.
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
constexpr int kConnectTimeoutMs = 2000;
constexpr int kSocketTimeoutSeconds = 5;

formats::LANPeer loopbackPeer(std::uint16_t port) {
  return formats::LANPeer{.address = "127.0.0.1", .port = port, .token = {}};
}

// Accepts one connection, sends `greeting`, then reads until the client closes, recording
// what it received. Bounded by the accept wait and the socket time-out.
class GreetingServer {
 public:
  explicit GreetingServer(std::string greeting, bool closeAfterGreeting = false)
      : greeting_(std::move(greeting)) {
    // The thread uses the listener, the greeting and the received text, so it starts in the
    // constructor's body, when the members are ready.
    thread_ = std::thread([this, closeAfterGreeting] {
      const int connection = listener_.accept(kConnectTimeoutMs);
      // With no client in time the thread just ends, which keeps join from waiting forever in
      // tests where connecting fails early.
      if (connection < 0) return;
      configureLANSocket(connection, kSocketTimeoutSeconds);
      if (!greeting_.empty()) {
        ::send(connection, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      }
      std::array<std::uint8_t, 256> buffer{};
      // With closeAfterGreeting the loop is skipped, and the client sees the connection end right
      // after the greeting.
      while (!closeAfterGreeting) {
        const long got = receiveChunk(connection, buffer, buffer.size());
        // Zero is the client's close and a negative result an error or time-out; both end the
        // recording.
        if (got <= 0) break;
        received_.append(buffer.begin(), buffer.begin() + got);
      }
      ::close(connection);
    });
  }
  ~GreetingServer() { join(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  // Joining first makes the read of received_ free of races without a lock. Call it after the
  // client has closed its socket, otherwise it waits until the server's receive gives up.
  const std::string& received() {
    join();
    return received_;
  }

 private:
  LoopbackListener listener_;
  std::string greeting_;
  std::string received_;
  std::thread thread_;
};

// A socket by its descriptor and the file it names, so that a number the system has already handed
// to something else (another thread's file, the server's next connection) never reads as the
// same socket left open.
struct SocketIdentity {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

SocketIdentity identityOf(int fd) {
  struct stat status {};
  // A descriptor that is already closed gets device and inode 0.
  if (::fstat(fd, &status) != 0) return {fd, 0, 0};
  return {fd, status.st_dev, status.st_ino};
}

bool isStillOpen(const SocketIdentity& socket) {
  // An open descriptor alone proves nothing, since its number may have been reused; device and
  // inode must match as well.
  struct stat status {};
  return ::fstat(socket.fd, &status) == 0 && status.st_dev == socket.device &&
         status.st_ino == socket.inode;
}

void connectExpectingFailure(const formats::LANPeer& peer, LANError expected,
                             const std::optional<std::string>& bindAddress = std::nullopt) {
  // Shows that the failure came before the body was entered, and not from inside it.
  bool bodyRan = false;
  try {
    withLANConnection(peer, kConnectTimeoutMs, kSocketTimeoutSeconds, std::stop_token(), nullptr,
                      bindAddress, [&](int, const std::string&) { bodyRan = true; });
    ADD_FAILURE() << "connected";
  } catch (const LANError& error) {
    EXPECT_EQ(error, expected) << error.what();
  }
  EXPECT_FALSE(bodyRan);
}

TEST(WithLANConnection, RunsTheBodyWithTheGreetingNonce) {
  GreetingServer server(greetingLine(kNonce));
  SocketIdentity usedSocket;
  const std::string result = withLANConnection(
      loopbackPeer(server.port()), kConnectTimeoutMs, kSocketTimeoutSeconds, std::stop_token(),
      nullptr, std::nullopt, [&](int socket, const std::string& nonce) {
        // The identity has to be taken while the socket is open, because fstat has nothing to
        // report afterwards.
        usedSocket = identityOf(socket);
        sendAll(socket, std::string_view("CHECK x\n"));
        return nonce;
      });
  EXPECT_EQ(result, kNonce);
  // This also waits for the server thread, which stops reading when the client's socket closes.
  EXPECT_EQ(server.received(), "CHECK x\n");
  EXPECT_FALSE(isStillOpen(usedSocket));
}

TEST(WithLANConnection, BindsToTheGivenLocalAddress) {
  GreetingServer server(greetingLine(kNonce));
  const auto local = withLANConnection(
      loopbackPeer(server.port()), kConnectTimeoutMs, kSocketTimeoutSeconds, std::stop_token(),
      nullptr, std::string("127.0.0.1"), [](int socket, const std::string&) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        // The address arrives in network byte order, while INADDR_LOOPBACK is a host-order
        // constant.
        return ntohl(address.sin_addr.s_addr);
      });
  EXPECT_EQ(local, INADDR_LOOPBACK);
}

TEST(WithLANConnection, RefusesMalformedGreetings) {
  // In order: a second space, a nonce of 31 digits, capital digits, a carriage return, a wrong
  // word, and a long line without any nonce.
  const std::string greetings[] = {
      "TDLAN1  " + std::string(kNonce) + "\n",
      "TDLAN1 " + std::string(kNonce.substr(0, 31)) + "\n",
      "TDLAN1 00112233445566778899AABBCCDDEEFF\n",
      "TDLAN1 " + std::string(kNonce) + "\r\n",
      "HELLO " + std::string(kNonce) + "\n",
      std::string(128, 'T') + "\n",
  };
  for (const auto& greeting : greetings) {
    SCOPED_TRACE(greeting);
    GreetingServer server(greeting);
    connectExpectingFailure(loopbackPeer(server.port()), LANError::invalid());
  }
}

TEST(WithLANConnection, FailsWithAConnectionErrorWhenNothingListens) {
  // The temporary listener is destroyed at the end of its statement, so the port was valid a
  // moment ago and has nobody listening when the client connects.
  std::uint16_t closedPort = 0;
  { closedPort = LoopbackListener().port(); }
  connectExpectingFailure(loopbackPeer(closedPort), LANError::connection());
}

TEST(WithLANConnection, ServerClosingMidGreetingIsAConnectionError) {
  // The text so far is a correct beginning without a line end. Losing the peer here counts as a
  // connection error, unlike a complete but malformed line.
  GreetingServer server("TDLAN1 0011", true);
  connectExpectingFailure(loopbackPeer(server.port()), LANError::connection());
}

TEST(WithLANConnection, RefusesAddressesThatAreNotDottedIPv4) {
  for (const std::string address : {"localhost", "127.1", "::1", "127.0.0.256", "", "0x7f.0.0.1"}) {
    SCOPED_TRACE(address);
    formats::LANPeer peer = loopbackPeer(9);
    peer.address = address;
    connectExpectingFailure(peer, LANError::invalid());
  }
  // The local address to bind to is held to the same rule as the peer's.
  connectExpectingFailure(loopbackPeer(9), LANError::invalid(), "not an address");
}

TEST(WithLANConnection, AlreadyCancelledAttemptsNoConnection) {
  LoopbackListener listener;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(
      withLANConnection(loopbackPeer(listener.port()), kConnectTimeoutMs, kSocketTimeoutSeconds,
                        stop.get_token(), nullptr, std::nullopt, [](int, const std::string&) {}),
      formats::CancellationError);

  // The second attempt is cancelled through the handle instead of the stop token; a handle
  // cancelled before use must stop the connection just the same.
  LANSendCancellation handle;
  handle.cancel();
  EXPECT_THROW(
      withLANConnection(loopbackPeer(listener.port()), kConnectTimeoutMs, kSocketTimeoutSeconds,
                        std::stop_token(), &handle, std::nullopt, [](int, const std::string&) {}),
      formats::CancellationError);
  // A connection made by either attempt would be waiting in the listener's queue; -1 after 100 ms
  // shows there was none.
  EXPECT_EQ(listener.accept(100), -1);
}

TEST(WithLANConnection, CancelWakesABlockedReceivePromptly) {
  GreetingServer server(greetingLine(kNonce));  // greets, then stays silent
  LANSendCancellation handle;
  std::promise<void> bodyStarted;
  auto canceller = std::async(std::launch::async, [&] {
    // The cancel waits for the body, so it strikes an established connection and not the
    // connecting phase, which would end in a CancellationError.
    bodyStarted.get_future().wait();
    handle.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  try {
    withLANConnection(loopbackPeer(server.port()), kConnectTimeoutMs, kSocketTimeoutSeconds,
                      std::stop_token(), &handle, std::nullopt,
                      [&](int socket, const std::string&) {
                        bodyStarted.set_value();
                        return readLANLine(socket, kReplyLineLimit);
                      });
    FAIL() << "a cancelled receive returned a line";
  } catch (const LANError& error) {
    // Inside the body a cancel shows as a broken connection, since the receive just sees its
    // socket shut down.
    EXPECT_EQ(error, LANError::connection());
  }
  canceller.get();
  // The limit lies below the 5 s socket time-out, so a receive that ended merely by timing out
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(WithLANConnection, LeavesTheHandleBeforeClosingTheSocket) {
  // Regression: a handle still holding a closed descriptor shut down whatever socket the
  // system handed that number to next.
  GreetingServer server(greetingLine(kNonce));
  LANSendCancellation handle;
  int usedSocket = -1;
  withLANConnection(loopbackPeer(server.port()), kConnectTimeoutMs, kSocketTimeoutSeconds,
                    std::stop_token(), &handle, std::nullopt,
                    [&](int socket, const std::string&) { usedSocket = socket; });
  // POSIX hands out the lowest free descriptor, so the new pair is expected to take over the
  // number that was just closed.
  testing::SocketPair reused;
  ASSERT_TRUE(reused.local() == usedSocket || reused.peer() == usedSocket)
      << "descriptor not reused; the check below would prove nothing";
  // If the handle still held the old number, this would shut down one end of the new pair, and the
  // byte sent next would not arrive.
  handle.cancel();
  reused.peerSends("x");
  std::array<std::uint8_t, 1> byte{};
  EXPECT_EQ(receiveChunk(reused.local(), byte, 1), 1);
}

TEST(WithLANConnection, BodyErrorsPassThroughAndTheSocketIsClosed) {
  GreetingServer server(greetingLine(kNonce));
  SocketIdentity usedSocket;
  EXPECT_THROW(withLANConnection(loopbackPeer(server.port()), kConnectTimeoutMs,
                                 kSocketTimeoutSeconds, std::stop_token(), nullptr, std::nullopt,
                                 [&](int socket, const std::string&) {
                                   // Recorded before the throw, so the check after it can tell
                                   // whether the socket was closed while the exception passed
                                   // through.
                                   usedSocket = identityOf(socket);
                                   throw LANError::limit();
                                 }),
               LANError);
  EXPECT_FALSE(isStillOpen(usedSocket));
}

}  // namespace
}  // namespace tindrel::lan
