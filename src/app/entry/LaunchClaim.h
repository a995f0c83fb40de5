#pragma once

#include <QString>
#include <chrono>
#include <vector>

#include "platform/Clock.h"

namespace tindrel::app {

class ProfileLock;

// What a launch does about the profile it starts on.
enum class LaunchClaim {
  // This process holds the profile: it reads, writes and listens for later launches.
  owner,
  // The process that holds the profile took this launch's message; this one ends.
  handedOver,
  // Another process holds the profile and did not take the message in time; this one ends
  // without touching the profile.
  refused,
  // The profile's lock file cannot be used and no running Tindrel took the message; this one ends
  // without touching the profile, since nothing would keep a second launch off it.
  lockFailed,
};

// How long a launch that lost the profile keeps trying while the holder comes up (it listens and
// answers from a thread of its own right after taking the lock, so this is milliseconds) or
// quits (it stops answering first; once it has ended, the launch takes the profile itself, after
// at most the holder's bounded teardown). Only a holder that hangs makes a launch wait it out.
inline constexpr std::chrono::seconds kHandOverLimit{10};

// What a refused launch tells.
inline constexpr char kProfileInUseText[] =
    "Tindrel is already running for this user and did not answer. Quit it (or end its process "
    "if it does not respond), then start Tindrel again.";

// What a launch whose lock file cannot be used tells: the file (or folder) and the system's
// reason, and what to do about it.
QString lockFailureText(const ProfileLock& lock);

// Takes the profile's lock, or hands `message` to the process that holds it through the first of
// `sockets` that takes it (none: no hand-off is possible). Tries both, a few times a second, until
// one succeeds or `bound` has passed on `clock`. Where the lock cannot be taken at all, a running
// instance still gets the message; otherwise only a file system without locks lets the launch run
// as the owner (unguarded), and any other failure ends it (`lockFailed`).
LaunchClaim claimProfile(ProfileLock& lock, const std::vector<QString>& sockets,
                         const QString& message,
                         const platform::Clock& clock = platform::systemClock(),
                         std::chrono::milliseconds bound = kHandOverLimit);

}  // namespace tindrel::app
