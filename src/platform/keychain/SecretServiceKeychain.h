#pragma once

#include "platform/keychain/Keychain.h"

namespace tindrel::platform::keychain {

// Keychain over the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. Items
// go to the default collection with exactly two attributes, "service" and "account". Lookups
// match on those two alone, not on libsecret's schema name, so an item stored by another tool
// under the same service and account (secret-tool, Seahorse) is the same item, as a
// generic password is on other platforms. Calls block on D-Bus; keep them off the GUI thread.
class SecretServiceKeychain final : public Keychain {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override;
  void write(const std::string& service, const std::string& account,
             const std::string& secret) override;
  void remove(const std::string& service, const std::string& account) override;
};

}  // namespace tindrel::platform::keychain
