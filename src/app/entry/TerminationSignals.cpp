/*
 * Carries a termination signal from the handler to the event loop over a socket pair. The handler
 * writes to one end; a notifier on the other emits the request. Both ends are process-wide, so
 * only one instance may live at a time.
 */
#include "app/entry/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace tindrel::app {

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // Nothing to do on failure: a byte already waiting has the same effect.
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    // Drains every waiting byte, so signals that pile up make one request; the non-blocking end
    // stops the loop once empty.
    while (::read(pipeEnds[1], buffer, sizeof buffer) > 0) {
    }
    emit terminationRequested();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  // Default actions return before the ends close, so a later signal cannot write to a closed
  // descriptor.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
  notifier_.reset();
  for (int& end : pipeEnds) {
    if (end >= 0) {
      ::close(end);
      end = -1;
    }
  }
}

}  // namespace tindrel::app
