/*
 * Lets a test play the remote end of a connection through a Unix-domain socket pair, sending text
 * or closing either end early.
 */
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace tindrel::testing {

// Two connected stream sockets, closed on destruction: a peer without any network.
class SocketPair {
 public:
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
      throw std::runtime_error("socketpair failed");
    }
  }
  ~SocketPair() {
    closeLocal();
    closePeer();
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int local() const { return fds_[0]; }
  int peer() const { return fds_[1]; }

  // A partial send throws just as an error does. MSG_NOSIGNAL makes a closed local end an error
  // return instead of a SIGPIPE that would end the test process.
  void peerSends(std::string_view text) const {
    if (::send(fds_[1], text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("peer send failed");
    }
  }
  void closeLocal() { closeFd(fds_[0]); }
  void closePeer() { closeFd(fds_[1]); }

 private:
  // Setting the caller's descriptor to -1 makes a second close do nothing, so the destructor
  // cannot close a number the system has since reused.
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

}  // namespace tindrel::testing
