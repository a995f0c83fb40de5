#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Clock.h"

namespace tindrel::lan {

// Blocking socket I/O shared by both sides of the line protocol. Every failure is a LANError.

// Send and receive time-outs of `seconds` whole seconds. Linux has no SO_NOSIGPIPE, so a send
// to a connection the peer has closed is kept from raising SIGPIPE by passing MSG_NOSIGNAL on
// every send instead (sendAll); nothing in this layer writes to a socket any other way.
void configureLANSocket(int socket, int seconds);

// One line without its "\n". Bytes arrive one receive at a time so that nothing after the "\n"
// is consumed: package bytes follow a line directly on the same socket. Fails with
// LANError::invalid once `limit` bytes have arrived without an ASCII line end, or when the
// line deadline has passed before a receive; with LANError::connection when a receive fails or
// the peer has closed. A "\n" after a non-ASCII byte is data, not a line end.
std::string readLANLine(int socket, std::size_t limit,
                        const platform::Clock& clock = platform::systemClock());

// One receive of at most `count` bytes; the system's result unchanged, for the caller to judge.
long receiveChunk(int socket, platform::MutableByteView buffer, std::size_t count);

// Whether the peer has closed its side (or the connection failed), without reading anything:
// bytes the peer sent before closing stay queued, so a line already on its way is not lost.
bool peerHasHungUp(int socket);

// Every byte, across partial sends; an empty buffer sends nothing.
void sendAll(int socket, platform::ByteView bytes);
void sendAll(int socket, std::string_view text);

}  // namespace tindrel::lan
