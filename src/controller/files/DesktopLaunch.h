#pragma once

#include <sys/types.h>

#include <optional>
#include <stop_token>
#include <string>

namespace tindrel::controller {

// Whether GIO can start the application of this desktop file: it reads the file (its program is
// installed and its TryExec holds, else GIO refuses it) and, for an application that runs in a
// terminal, one of the terminals GIO starts such applications in is installed.
bool canLaunchDesktopFile(const std::string& desktopFile);

// Starts the application of the desktop file on `uri`, as GIO starts it for the desktop (one
// that launchesOverSessionBus starts no process: activateDesktopFile tells its outcome). The
// process started, which the caller must reap (0: none to reap); none when it could not be
// started. GIO starts the program through a shell, so a program that cannot run shows only in
// the process's exit status. Writes nothing anywhere, also on failure.
std::optional<pid_t> launchDesktopFile(const std::string& desktopFile, const std::string& uri);

// Whether GIO starts the application of this desktop file by calling it on the session bus
// (org.freedesktop.Application) rather than by running its program: the file says
// DBusActivatable=true, its name less ".desktop" is a bus name, and a session bus is there (GIO
// runs the program without one). No process comes of such a start, so only the call's answer
// tells whether the file opened.
bool launchesOverSessionBus(const std::string& desktopFile);

enum class Activation { opened, failed, cancelled };

// Asks the application of a desktop file that launchesOverSessionBus to open `uri`, as GIO
// starts it, and waits on the calling thread, in a main context of its own, for the answer:
// opened once the application took the call; failed when the bus could not start it (no service
// provides its name, its program exited) or it refused the call; cancelled when `stop` was
// requested first. Blocks for as long as the bus takes to answer (GIO allows 25 s), so never on
// the GUI thread.
Activation activateDesktopFile(const std::string& desktopFile, const std::string& uri,
                               std::stop_token stop);

}  // namespace tindrel::controller
