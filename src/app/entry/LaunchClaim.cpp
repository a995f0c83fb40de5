/*
 * Decides whether this process becomes the profile's owner or ends. Each round of claimProfile
 * asks for the lock first and tries the sockets only when it was not obtained, so a launch takes
 * over by itself once the holder has gone. When the lock attempt fails outright, lockFailureText
 * words the reason the ProfileLock recorded.
 */
#include "app/entry/LaunchClaim.h"

#include <QThread>
#include <algorithm>
#include <cstring>

#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "platform/Log.h"

namespace tindrel::app {

namespace {

// Between two tries: the holder's lock and socket give no event to wait on from here.
constexpr std::chrono::milliseconds kRetryPause{25};

using TimePoint = std::chrono::system_clock::time_point;

// Each try gets what is left of the bound, and no more than one connection's deadline.
bool handOver(const std::vector<QString>& sockets, const QString& message,
              const platform::Clock& clock, TimePoint deadline) {
  // The time left is worked out anew for each socket, so a slow first one shortens the next one's
  // share. Less than a whole millisecond rounds down to zero and ends the tries.
  for (const QString& socket : sockets) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    if (SingleInstance::forward(socket, message,
                                std::min(left, SingleInstance::kConnectionDeadline))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Call after tryTake gave `failed`; before that the path is empty and the error 0. Passing both
// values to one arg() keeps a "%2" inside the path from being filled in.
QString lockFailureText(const ProfileLock& lock) {
  return QStringLiteral(
             "Tindrel did not start: it cannot lock %1 (%2). Make that file and its folder yours "
             "and writable, or remove the file, then start Tindrel again.")
      .arg(QString::fromStdString(lock.failedPath().string()),
           QString::fromLocal8Bit(std::strerror(lock.failedError())));
}

LaunchClaim claimProfile(ProfileLock& lock, const std::vector<QString>& sockets,
                         const QString& message, const platform::Clock& clock,
                         std::chrono::milliseconds bound) {
  const auto deadline = clock.now() + bound;
  for (;;) {
    switch (lock.tryTake()) {
      case ProfileLock::Outcome::taken:
        return LaunchClaim::owner;
      case ProfileLock::Outcome::unsupported:
        // Retrying cannot help without locks, so the sockets get one pass with a single
        // connection's time instead of `bound`.
        if (handOver(sockets, message, clock, clock.now() + SingleInstance::kConnectionDeadline)) {
          return LaunchClaim::handedOver;
        }
        platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                      "profile: running without the guard against a second instance");
        return LaunchClaim::owner;
      case ProfileLock::Outcome::failed:
        if (handOver(sockets, message, clock, clock.now() + SingleInstance::kConnectionDeadline)) {
          return LaunchClaim::handedOver;
        }
        return LaunchClaim::lockFailed;
      case ProfileLock::Outcome::heldElsewhere:
        break;
    }
    // With nobody to hand the message to, the launch is refused at once rather than after `bound`.
    if (sockets.empty()) return LaunchClaim::refused;
    if (handOver(sockets, message, clock, deadline)) return LaunchClaim::handedOver;
    // Checked after the tries, so a `bound` of zero still asks for the lock once, but sends no
    // message.
    if (clock.now() >= deadline) return LaunchClaim::refused;
    QThread::msleep(static_cast<unsigned long>(kRetryPause.count()));
  }
}

}  // namespace tindrel::app
