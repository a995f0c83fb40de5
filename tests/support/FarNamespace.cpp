/*
 * Moves a thread into a named network namespace with setns and back again through a descriptor
 * opened beforehand.
 */
#include "support/FarNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tindrel::testing {

InFarNamespace::InFarNamespace(const std::string& name)
    : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  const int far = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || far < 0 || ::setns(far, CLONE_NEWNET) != 0) {
    // Saved first because close may change errno; a throwing constructor runs no destructor, so
    // home_ is closed here.
    const int error = errno;
    if (far >= 0) ::close(far);
    if (home_ >= 0) ::close(home_);
    throw std::system_error(error, std::generic_category(), "enter the far namespace");
  }
  ::close(far);
}

// Must run on the constructing thread, as setns moves only its caller.
InFarNamespace::~InFarNamespace() {
  ::setns(home_, CLONE_NEWNET);
  ::close(home_);
}

}  // namespace tindrel::testing
