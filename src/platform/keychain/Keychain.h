#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tindrel::platform::keychain {

// The keychain refused the call: no Secret Service on the session bus, a locked collection, a
// denied prompt. The text is the keychain's own message; the code is its status within
// the keychain library's error domain.
class KeychainError : public std::runtime_error {
 public:
  KeychainError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Generic-password items, each identified by a service and an account, holding a secret as text.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Nothing when no item of that service and account exists.
  virtual std::optional<std::string> read(const std::string& service,
                                          const std::string& account) = 0;
  // Adds the item, or replaces the secret of the one already there.
  virtual void write(const std::string& service, const std::string& account,
                     const std::string& secret) = 0;
  // Removing an item that does not exist is not an error.
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace tindrel::platform::keychain
