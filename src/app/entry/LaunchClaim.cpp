#include "app/entry/LaunchClaim.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "platform/Log.h"

namespace tindrel::app {

namespace {

// Between two tries: the holder's lock and socket give no event to wait on from here.
constexpr std::chrono::milliseconds kRetryPause{25};

}  // namespace

LaunchClaim claimProfile(ProfileLock& lock, const std::optional<QString>& socket,
                         const QString& message, std::chrono::milliseconds bound) {
  const QDeadlineTimer deadline(bound);
  for (;;) {
    switch (lock.tryTake()) {
      case ProfileLock::Outcome::taken:
        return LaunchClaim::owner;
      case ProfileLock::Outcome::failed:
        if (socket && SingleInstance::forward(*socket, message)) return LaunchClaim::handedOver;
        platform::log(platform::LogCategory::app, platform::LogLevel::warning,
                      "profile: running without the guard against a second instance");
        return LaunchClaim::owner;
      case ProfileLock::Outcome::heldElsewhere:
        break;
    }
    if (!socket) return LaunchClaim::refused;
    const auto left = std::chrono::milliseconds(deadline.remainingTime());
    if (SingleInstance::forward(*socket, message, left)) return LaunchClaim::handedOver;
    if (deadline.hasExpired()) return LaunchClaim::refused;
    QThread::msleep(static_cast<unsigned long>(
        std::min<qint64>(kRetryPause.count(), deadline.remainingTime())));
  }
}

}  // namespace tindrel::app
