/*
 * Opens a TCP connection to a receiver and reads its greeting before the caller gets the object,
 * so a constructed connection holds a parsed nonce. The steps run in a fixed order: cancellation
 * check, registration with the handle, time-outs, optional bind, connect, greeting. A failure in
 * any of them goes through release(), the same cleanup the destructor uses.
 */
#include "lan/LANConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "formats/Cancellation.h"
#include "lan/LANError.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"
#include "lan/SocketAddress.h"

namespace tindrel::lan {
namespace {

const sockaddr* asGeneric(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Connects in non-blocking mode, so that poll can limit the wait to timeoutMs.
void connectWithin(int socket, const sockaddr_in& address, int timeoutMs) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw LANError::connection();
  }
  if (::connect(socket, asGeneric(address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw LANError::connection();
    pollfd waiting{.fd = socket, .events = POLLOUT, .revents = 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) throw LANError::connection();
    int pending = 0;
    socklen_t length = sizeof pending;
    // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for success or,
    // say, ECONNREFUSED.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
      throw LANError::connection();
    }
  }
  // Back to plain blocking I/O: the time-outs set earlier now bound every send and receive.
  if (::fcntl(socket, F_SETFL, 0) != 0) throw LANError::connection();
}

}  // namespace

LANConnection::LANConnection(const formats::LANPeer& peer, int connectTimeoutMs,
                             int socketTimeoutSeconds, const std::stop_token& stop,
                             LANSendCancellation* cancellation,
                             const std::optional<std::string>& bindAddress,
                             const platform::Clock& clock)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (socket_ < 0) throw LANError::connection();
  try {
    formats::throwIfCancelled(stop);
    if (cancellation) {
      cancellation->registerSocket(socket_);
      // Set only once registration has succeeded, so that release() does not unregister a socket
      // the handle refused.
      cancellation_ = cancellation;
    }
    connectTo(peer, connectTimeoutMs, socketTimeoutSeconds, bindAddress, clock);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the socket has to be
    // closed here.
    release();
    throw;
  }
}

LANConnection::~LANConnection() { release(); }

void LANConnection::connectTo(const formats::LANPeer& peer, int connectTimeoutMs,
                              int socketTimeoutSeconds,
                              const std::optional<std::string>& bindAddress,
                              const platform::Clock& clock) {
  configureLANSocket(socket_, socketTimeoutSeconds);
  if (bindAddress) {
    const sockaddr_in local = makeSocketAddress(*bindAddress, 0);
    if (::bind(socket_, asGeneric(local), sizeof local) != 0) throw LANError::connection();
  }
  connectWithin(socket_, makeSocketAddress(peer.address, peer.port), connectTimeoutMs);
  auto nonce = parseGreeting(readLANLine(socket_, kReplyLineLimit, clock));
  if (!nonce) throw LANError::invalid();
  nonce_ = std::move(*nonce);
}

void LANConnection::release() noexcept {
  // Leave the handle before closing: the system may reuse the descriptor number at once, and a
  // late cancellation could then hit another socket.
  if (cancellation_) {
    cancellation_->unregisterSocket();
    cancellation_ = nullptr;
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

}  // namespace tindrel::lan
