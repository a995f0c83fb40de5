#pragma once

#include <sys/types.h>

#include <QObject>
#include <chrono>
#include <functional>

namespace tindrel::controller {

// Reaps a process the application started and tells whether it ended in failure soon after it
// started: a program that could not run (the shell it is started through then exits 127 or
// 126), or a launcher that gave up. A process still running after `window` has started its
// application; it is reaped whenever it ends, quietly, also after `context` is gone. `failed`
// runs on the GUI thread, and only while `context` lives. A pid of 0 is nothing to watch.
void watchLaunch(pid_t pid, std::chrono::milliseconds window, QObject* context,
                 std::function<void()> failed);

}  // namespace tindrel::controller
