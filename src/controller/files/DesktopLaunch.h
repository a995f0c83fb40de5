#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tindrel::controller {

// Whether GIO can start the application of this desktop file: it reads the file (its program is
// installed and its TryExec holds, else GIO refuses it) and, for an application that runs in a
// terminal, one of the terminals GIO starts such applications in is installed.
bool canLaunchDesktopFile(const std::string& desktopFile);

// Starts the application of the desktop file on `uri`, as GIO starts it for the desktop. The
// process started, which the caller must reap (0: none to reap); none when it could not be
// started. GIO starts the
// program through a shell, so a program that cannot run shows only in the process's exit status.
// Writes nothing anywhere, also on failure.
std::optional<pid_t> launchDesktopFile(const std::string& desktopFile, const std::string& uri);

}  // namespace tindrel::controller
