#pragma once

#include <QString>
#include <chrono>
#include <optional>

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
};

// How long a launch that lost the profile keeps trying while the holder comes up (it listens and
// answers from a thread of its own right after taking the lock, so this is milliseconds) or
// quits (it stops answering first; once it has ended, the launch takes the profile itself, after
// at most the holder's bounded teardown). Only a holder that hangs makes a launch wait it out.
inline constexpr std::chrono::seconds kHandOverLimit{30};

// What a refused launch prints.
inline constexpr char kProfileInUseText[] =
    "Tindrel is already running for this user and did not answer. Quit it, then start Tindrel "
    "again.";

// Takes the profile's lock, or hands `message` to the process that holds it through the local
// socket at `socket` (none: no hand-off is possible). Polls both, a few times a second, until one
// succeeds or `bound` has passed. Where the lock cannot be taken at all (no lock file can be
// made), a running instance still gets the message; otherwise the launch runs as the owner.
LaunchClaim claimProfile(ProfileLock& lock, const std::optional<QString>& socket,
                         const QString& message, std::chrono::milliseconds bound = kHandOverLimit);

}  // namespace tindrel::app
