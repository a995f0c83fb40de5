#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "account/link/DeviceLinkRecords.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::account {

// The keychain item of the device secret: service "com.harrowmead.tindrel.device-link", account
// the environment's raw value, one item per environment. Keychain calls block on D-Bus, so each
// runs on the account layer's worker threads and resumes the caller on its own thread.
class DeviceSecretKeychain {
 public:
  static constexpr char kService[] = "com.harrowmead.tindrel.device-link";

  DeviceSecretKeychain(std::shared_ptr<platform::keychain::Keychain> keychain,
                       AccountEnvironment environment);

  // The stored secret; none when there is no item, the keychain refuses, or the data is not UTF-8.
  QCoro::Task<std::optional<QString>> read() const;
  // Adds the item or replaces the one already there; false when the keychain refuses.
  QCoro::Task<bool> save(QString secret) const;
  // Deletes the item; a refusal is ignored.
  QCoro::Task<void> remove() const;

 private:
  std::shared_ptr<platform::keychain::Keychain> keychain_;
  std::string account_;
};

}  // namespace tindrel::account
