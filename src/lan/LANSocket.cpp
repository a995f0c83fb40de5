/*
 * Moves protocol lines and raw bytes over a socket that stays open whatever the outcome. The
 * time-outs from configureLANSocket bound each blocking receive and send, so a stalled peer ends
 * in the same connection error as a closed one. readLANLine buffers nothing beyond its line, which
 * lets receiveChunk pick up at the very next byte.
 */
#include "lan/LANSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>

#include "lan/LANError.h"
#include "lan/LineProtocol.h"

namespace tindrel::lan {

void configureLANSocket(int socket, int seconds) {
  const timeval timeout{.tv_sec = seconds, .tv_usec = 0};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    throw LANError::connection();
  }
}

bool peerHasHungUp(int socket) {
  // POLLRDHUP tells a closed peer apart from one that sent data and is still there.
  pollfd entry{.fd = socket, .events = POLLRDHUP, .revents = 0};
  // The zero time-out makes this a snapshot that never blocks. A failed poll counts as "not hung
  // up", like no event.
  if (::poll(&entry, 1, 0) <= 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string readLANLine(int socket, std::size_t limit, const platform::Clock& clock) {
  const auto deadline = clock.now() + kLineDeadline;
  std::string line;
  bool ascii = true;
  for (;;) {
    // With a limit of 128, the "\n" may be byte 128 at the latest, after 127 characters.
    if (line.size() >= limit) throw LANError::invalid();
    // Only checked between bytes: a silent peer is ended by the socket's receive time-out.
    if (!(clock.now() < deadline)) throw LANError::invalid();
    unsigned char byte = 0;
    if (::recv(socket, &byte, 1, 0) <= 0) throw LANError::connection();
    // Once a byte of 0x80 or more has arrived, `ascii` stays false, so the line can end only in an
    // error.
    if (byte == static_cast<unsigned char>(kLineEnd) && ascii) return line;
    if (byte >= 0x80) ascii = false;
    line.push_back(static_cast<char>(byte));
  }
}

long receiveChunk(int socket, platform::MutableByteView buffer, std::size_t count) {
  return ::recv(socket, buffer.data(), std::min(count, buffer.size()), 0);
}

void sendAll(int socket, platform::ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw LANError::connection();
    // A partial send keeps the rest: 400 of 1000 bytes sent leaves 600 for the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
}

void sendAll(int socket, std::string_view text) {
  sendAll(socket,
          platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tindrel::lan
