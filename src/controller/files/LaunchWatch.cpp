#include "controller/files/LaunchWatch.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <thread>
#include <utility>

namespace tindrel::controller {
namespace {

// Waits for one process on the GUI thread's event loop, through a descriptor that becomes
// readable when it ends; deletes itself once it has reaped it.
class ExitWatch : public QObject {
 public:
  ExitWatch(pid_t pid, int pidfd, std::chrono::milliseconds window, QObject* context,
            std::function<void()> failed)
      : pid_(pid),
        pidfd_(pidfd),
        window_(window),
        context_(context),
        failed_(std::move(failed)),
        notifier_(pidfd, QSocketNotifier::Read) {
    started_.start();
    connect(&notifier_, &QSocketNotifier::activated, this, &ExitWatch::ended);
  }
  ~ExitWatch() override { ::close(pidfd_); }

 private:
  void ended() {
    notifier_.setEnabled(false);
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    const bool soon = std::chrono::milliseconds(started_.elapsed()) < window_;
    const bool failure =
        reaped == pid_ && ((WIFEXITED(status) && WEXITSTATUS(status) != 0) || WIFSIGNALED(status));
    if (failure && soon && context_ && failed_) failed_();
    deleteLater();
  }

  pid_t pid_;
  int pidfd_;
  std::chrono::milliseconds window_;
  QPointer<QObject> context_;
  std::function<void()> failed_;
  QSocketNotifier notifier_;
  QElapsedTimer started_;
};

}  // namespace

void watchLaunch(pid_t pid, std::chrono::milliseconds window, QObject* context,
                 std::function<void()> failed) {
  if (pid <= 0) return;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // A kernel without process descriptors: the process is still reaped, but its end is not
    // read.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return;
  }
  new ExitWatch(pid, pidfd, window, context, std::move(failed));
}

}  // namespace tindrel::controller
